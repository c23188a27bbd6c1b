// The UDF side of a large tree: sizing and writing the directories and file
// entries of 100,000 files in 1,000 directories into a sink that only counts.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>

#include "tree/tree.h"
#include "udf/builder.h"

namespace {

using viz::tree::Entry;
using viz::tree::Node;

// Measures UdfBuilder on a tree that exists only in memory, so no source file is read. The tree is
// built once, before the timed loop; each pass then binds it to a new builder, does all the sizing
// and only then writes. The sink drops the content and adds up the lengths, which give the
// reported byte rate.
class CountingSink : public viz::tree::ImageSink {
 public:
  HRESULT write_output(const void*, std::uint32_t n) override {
    bytes += n;
    return S_OK;
  }
  viz::StopLevel get_stop_level() override { return viz::StopLevel::kRun; }
  std::uint64_t bytes = 0;
};

Entry& add_entry(Node& dir, std::string name, bool is_directory) {
  auto e = std::make_unique<Entry>();
  e->set_source_name(name);
  e->dir = &dir;
  e->directory = is_directory;
  // The entry lives on the heap, so this reference stays valid while the directory's list grows;
  // make_tree keeps such an address in self_entry.
  Entry& ref = *e;
  dir.entries.push_back(std::move(e));
  return ref;
}

std::unique_ptr<Node> make_tree(int dirs, int files_per_dir) {
  auto root = std::make_unique<Node>();
  root->parent = root.get();
  add_entry(*root, ".", true);
  add_entry(*root, "..", true);
  // The root has no named entry in a parent, so its own "." stands in; a subdirectory points to
  // its named entry in the root.
  root->self_entry = root->entries[0].get();
  std::uint32_t location = 100000;
  for (int d = 0; d < dirs; ++d) {
    Entry& named = add_entry(*root, "directory_" + std::to_string(d), true);
    auto node = std::make_unique<Node>();
    node->parent = root.get();
    node->self_entry = &named;
    add_entry(*node, ".", true);
    add_entry(*node, "..", true);
    for (int f = 0; f < files_per_dir; ++f) {
      Entry& e = add_entry(*node, "file_" + std::to_string(f) + ".dat", false);
      e.data_size = 4096;
      e.start_sector = location;
      // 4096 bytes fill two sectors of 2048, so the files lie back to back: 100000, 100002,
      // 100004.
      location += 2;
    }
    root->children.push_back(std::move(node));
  }
  return root;
}

void BM_UdfTree100k(benchmark::State& state) {
  auto root = make_tree(1000, 100);
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    viz::udf::UdfBuilder st;
    st.set_udf_max_name_chars(viz::udf::UdfBuilder::kImageMaxNameChars);
    std::uint32_t next = 1000;
    st.size_file_set(next);
    const viz::tree::VolumeIdentity volume{"BENCH", 0};
    st.bind(*root, volume);
    st.size_udf_directories(next);
    // Taken between the two sizing calls, because the file entries are later written from this
    // position.
    const std::uint32_t dirs_end = next;
    st.size_udf_file_entries(next);
    CountingSink sink;
    auto d = st.write_udf_directories(sink, 1002);
    auto f = st.write_udf_file_entries(sink, dirs_end);
    if (FAILED(d.hr) || FAILED(f.hr)) state.SkipWithError("write failed");
    bytes = sink.bytes;
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  // 100,000 files and 1,000 named directories; the "." and ".." entries are not counted.
  state.counters["entries"] = 101000;
}
BENCHMARK(BM_UdfTree100k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
