// Scan, naming and layout of large source folders, beside `cat` copying the
// same files into one file. The folders are made once per run under the
// temporary directory and removed at exit.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "image_composer.h"
#include "iso/builder.h"

namespace {

namespace fsys = std::filesystem;

// Times the layout steps against a shell baseline that reads the same files. Each benchmark asks
// one shared object for its source folder before the timed loop starts; the folder is written on
// the first request and only looked up afterwards. lay_out then runs the builder's steps in a
// fixed order, handing the same sector position to each step that sizes or places something, and
// stops at the first failure.
class Folders {
 public:
  // Does nothing when no folder was ever asked for. The error_code overload reports a failed
  // removal without throwing out of the destructor.
  ~Folders() {
    std::error_code ec;
    if (!base_.empty()) fsys::remove_all(base_, ec);
  }

  // One directory of n small files whose names all map to LONGFILE.TXT;1.
  const std::string& clashing(int n) {
    // The lookup adds an empty path on first use, which marks the folder as not made yet. Map
    // elements stay in place, so the returned reference survives later insertions.
    auto& p = made_["clash" + std::to_string(n)];
    if (p.empty()) {
      p = base() + "/clash" + std::to_string(n);
      fsys::create_directories(p + "/names");
      for (int i = 1; i <= n; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/names/longfilename_%05d.txt", i);
        std::ofstream(p + name) << "small file " << i << "\n";
      }
    }
    return p;
  }

  // 100,000 files in 1,000 directories (10 top folders of 100).
  const std::string& wide() {
    auto& p = made_["wide"];
    if (p.empty()) {
      p = base() + "/wide";
      for (int d = 0; d < 1000; ++d) {
        // Integer division groups the directories by hundreds: d = 257 gives top2/dir257.
        const std::string dir = p + "/top" + std::to_string(d / 100) + "/dir" + std::to_string(d);
        fsys::create_directories(dir);
        for (int f = 0; f < 100; ++f)
          std::ofstream(dir + "/file" + std::to_string(f) + ".dat") << d << ' ' << f << "\n";
      }
    }
    return p;
  }

 private:
  const std::string& base() {
    if (base_.empty()) {
      std::string pattern = (fsys::temp_directory_path() / "vizburn-bench-XXXXXX").string();
      // mkdtemp replaces the X characters in place, so it needs a string it can write to.
      base_ = ::mkdtemp(pattern.data());
    }
    return base_;
  }

  std::string base_;
  std::map<std::string, std::string> made_;
};

Folders& folders() {
  static Folders f;
  return f;
}

// Resident set size in bytes, from the kernel's accounting.
long resident_bytes() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  // The second field of statm counts pages, hence the multiplication; an unreadable file yields 0.
  return resident * sysconf(_SC_PAGESIZE);
}

// Everything up to the file data: scan, names, the ISO 9660 order, extents,
// path tables, file placement.
HRESULT lay_out(viz::iso::IsoBuilder& b, const std::string& folder, std::size_t& files) {
  // BM_LayOutClashingNames passes the same builder on every iteration, so the state of the
  // previous pass has to go first.
  b.reset_builder();
  b.set_dvd_video_mode(true);
  HRESULT hr = b.build_tree(folder);
  if (FAILED(hr)) return hr;
  std::uint32_t next = 257;
  b.size_path_tables(next);
  b.assign_directory_extents(next);
  hr = b.build_path_tables();
  if (FAILED(hr)) return hr;
  viz::tree::PendingFiles pending;
  hr = viz::burner::place_files(*b.root(), true, next, pending);
  if (SUCCEEDED(hr)) hr = b.record_locations();
  // Also set when placing or recording failed; the early returns leave the caller's count as it
  // was.
  files = pending.size();
  return hr;
}

void BM_LayOutClashingNames(benchmark::State& state) {
  const std::string folder = folders().clashing(static_cast<int>(state.range(0)));
  viz::iso::IsoBuilder b;
  std::size_t files = 0;
  for (auto _ : state) {
    if (FAILED(lay_out(b, folder, files))) state.SkipWithError("layout failed");
  }
  state.counters["files"] = static_cast<double>(files);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_LayOutClashingNames)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_CatClashingNames(benchmark::State& state) {
  const std::string folder = folders().clashing(static_cast<int>(state.range(0)));
  // The output lands one level above names, where the * cannot pick it up.
  const std::string cmd = "cd '" + folder + "/names' && cat * > '" + folder + "/all.out'";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("cat failed");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CatClashingNames)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_LayOutWideTree(benchmark::State& state) {
  const std::string folder = folders().wide();
  std::size_t files = 0;
  long grown = 0;
  for (auto _ : state) {
    auto b = std::make_unique<viz::iso::IsoBuilder>();
    // Read after the builder is allocated, so the difference covers the layout alone. The largest
    // growth is kept, since a later pass may reuse memory the allocator held on to and grow less.
    const long before = resident_bytes();
    if (FAILED(lay_out(*b, folder, files))) state.SkipWithError("layout failed");
    grown = std::max(grown, resident_bytes() - before);
  }
  state.counters["files"] = static_cast<double>(files);
  state.counters["rss_growth_MB"] = static_cast<double>(grown) / (1024.0 * 1024.0);
  state.counters["bytes_per_entry"] = files ? static_cast<double>(grown) / files : 0.0;
}
BENCHMARK(BM_LayOutWideTree)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CatWideTree(benchmark::State& state) {
  const std::string folder = folders().wide();
  // find spreads the paths over as many cat runs as the command-line limit requires, and the
  // output goes outside the searched folder.
  const std::string cmd =
      "cd '" + folder + "' && find . -type f -exec cat {} + > '" + folder + "/../wide.out'";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("cat failed");
  }
}
BENCHMARK(BM_CatWideTree)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
