// The man page and the bash completion name every subcommand and option that
// 'vizburn COMMAND --help' lists, and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>

namespace {

// The tool's own --help output is the reference: it is run, cut into sets of names with regular
// expressions, and those names are looked for in the man page and in the completion function's
// reply. The man page option check compares whole sets, so a missing and a surplus name both fail,
// while the completion checks look only for presence. A last test takes its names from the virtual
// drives document instead. The tests share no state.
std::string output_of(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  // A shell that cannot be started gives the same empty text as a command that prints nothing, so
  // callers have to judge by the text.
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string file_text(const std::string& path) {
  std::ifstream f(path);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

// Collects capture group 1 of each match, so a pattern passed here needs a group around the wanted
// name; repeats collapse.
std::set<std::string> matches(const std::string& text, const std::regex& re) {
  std::set<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it) {
    found.insert((*it)[1].str());
  }
  return found;
}

// The subcommands the top-level help lists.
std::set<std::string> subcommands() {
  const std::string help = output_of(std::string(VIZBURN_PATH) + " --help");
  // Cutting at the heading keeps indented lines above it out of the list. Help without the heading
  // makes substr throw std::out_of_range, which fails the test.
  const std::string list = help.substr(help.find("Subcommands:"));
  return matches(list, std::regex("\\n  ([a-z]+) "));
}

// The long options of one subcommand's help, --help aside.
std::set<std::string> help_options(const std::string& command) {
  const std::string help = output_of(std::string(VIZBURN_PATH) + " " + command + " --help");
  std::set<std::string> options = matches(help, std::regex("\\n  (?:-[a-z],)?--([a-z-]+)"));
  options.erase("help");
  return options;
}

// The man page's section of one subcommand.
std::string man_section(const std::string& page, const std::string& command) {
  const std::size_t at = page.find(".SS \"vizburn " + command);
  if (at == std::string::npos) return "";
  const std::size_t end = page.find("\n.S", at + 1);
  return page.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(Documentation, ManPageDescribesEveryOptionOfEverySubcommand) {
  const std::string page = file_text(std::string(VIZ_CLI_DIR) + "/vizburn.1");
  ASSERT_FALSE(page.empty());
  const std::set<std::string> commands = subcommands();
  // Without a minimum, a help text that the pattern no longer fits would leave the loop with
  // nothing to check.
  ASSERT_GE(commands.size(), 10u);
  for (const std::string& command : commands) {
    const std::string section = man_section(page, command);
    ASSERT_FALSE(section.empty()) << "no section for " << command;
    std::set<std::string> documented =
        matches(section, std::regex("\\n\\.B[IR]? (?:\\\\-[a-z] \", \" )?\\\\-\\\\-([a-z\\\\-]+)"));
    std::set<std::string> cleaned;
    // The page writes a hyphen as \-, so '.BR \-\-no\-eject' is captured as 'no\-eject'; dropping
    // the backslash gives 'no-eject', as the help prints it.
    for (std::string o : documented) {
      std::string plain;
      for (std::size_t i = 0; i < o.size(); ++i) {
        if (o[i] != '\\') plain += o[i];
      }
      cleaned.insert(plain);
    }
    EXPECT_EQ(cleaned, help_options(command)) << command;
  }
}

TEST(Documentation, BashCompletionOffersEveryOption) {
  const std::string script = std::string(VIZ_CLI_DIR) + "/vizburn.bash";
  std::string all;
  for (const std::string& c : subcommands()) all += c + " ";
  const std::string offered =
      output_of("bash -c 'source " + script +
                "; COMP_WORDS=(vizburn \"\"); COMP_CWORD=1; _vizburn; echo \"${COMPREPLY[*]}\"'");
  for (const std::string& c : subcommands()) {
    EXPECT_NE(offered.find(c), std::string::npos) << c;
  }
  for (const std::string& command : subcommands()) {
    // Word 2 is the bare '--' being completed. The blanks echoed around the reply let its first
    // and last option match ' --option ' too, and a longer option cannot pass for a shorter one.
    const std::string words =
        output_of("bash -c 'source " + script + "; COMP_WORDS=(vizburn " + command +
                  " --); COMP_CWORD=2; _vizburn; echo \" ${COMPREPLY[*]} \"'");
    for (const std::string& option : help_options(command)) {
      EXPECT_NE(words.find(" --" + option + " "), std::string::npos)
          << command << " --" << option << ": " << words;
    }
  }
}

}  // namespace

namespace {

// The man page tells the virtual writer's keys, every one that the virtual
// drives document names in the first column of its key table.
TEST(Documentation, ManPageListsTheVirtualWritersKeysAndSeeAlso) {
  const std::string page = file_text(std::string(VIZ_CLI_DIR) + "/vizburn.1");
  const std::size_t env = page.find(".SH ENVIRONMENT");
  ASSERT_NE(env, std::string::npos);
  // If no section follows, npos - env still exceeds the text that is left, and substr stops at the
  // end of the page.
  const std::string environment = page.substr(env, page.find("\n.SH", env + 1) - env);
  const std::string doc = file_text(std::string(VIZ_CLI_DIR) + "/../docs/virtual-drives.md");
  // The first cells of the table's rows, each one key or several.
  std::set<std::string> keys;
  for (const std::string& cell : matches(doc, std::regex("\\n\\| (`[^|]*)\\|"))) {
    const std::set<std::string> named = matches(cell, std::regex("`([a-z-]+)`"));
    keys.insert(named.begin(), named.end());
  }
  ASSERT_GT(keys.size(), 20u);
  for (const std::string& key : keys) {
    EXPECT_TRUE(
        std::regex_search(environment, std::regex("\\n\\.BR? ([^\\n]* )?" + key + "( |\\n)")))
        << key;
  }
  EXPECT_NE(page.find("\n.SH SEE ALSO"), std::string::npos);
}

}  // namespace
