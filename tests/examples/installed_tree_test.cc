// The installed tree as a user meets it: `cmake --install` of this build into a temporary
// prefix, then the tree moved elsewhere and run through its bin/ links and tools.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "tests/examples/examples_test_support.h"

namespace ry::examples_test {
namespace {

class InstalledTree : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new TempDir;
    fs::path prefix = scratch_->path() / "installed";
    HostRun r =
        RunProgram("/usr/bin/env", {"cmake", "--install", kBuild, "--prefix", prefix.string()});
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    // Moved after installing: nothing in it may name the prefix it was installed to.
    tree_ = scratch_->path() / "moved" / "elsewhere";
    fs::create_directories(tree_.parent_path());
    fs::rename(prefix, tree_);
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }

  static TempDir* scratch_;
  static fs::path tree_;
};

TempDir* InstalledTree::scratch_ = nullptr;
fs::path InstalledTree::tree_;

TEST_F(InstalledTree, HasTheLayoutOfTheSdk) {
  for (const char* file :
       {"bin/rytrace", "bin/rysign", "bin/ryversion", "lib/ryhost/ryhost", "lib/ryhost/rybus.dll",
        "lib/ryhost/rycomms.dll", "lib/ryhost/system/bcryptprimitives.dll",
        "lib/ryhost/system/code-integrity.conf", "include/ryhost/ry_host_api.h",
        "include/ryhost/ry_plugin.h", "include/ryhost/ry_plugin.hpp", "include/ryhost/ry_status.h",
        "include/ryhost/ry_bus.h",
        "include/ryhost/ry_console.h", "share/ryhost/ryhost.catalogue",
        "lib/cmake/ryhost/ryhostConfig.cmake", "lib/cmake/ryhost/ryhostConfigVersion.cmake",
        "lib/pkgconfig/ryhost.pc", "share/man/man1/rytrace.1", "share/man/man7/ryhost-plugins.7",
        "share/bash-completion/completions/rytrace"}) {
    EXPECT_TRUE(fs::is_regular_file(tree_ / file)) << file;
  }
  // bin/ryhost is a relative link, so it survives the move.
  fs::path link = tree_ / "bin" / "ryhost";
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), fs::path("../lib/ryhost/ryhost"));
  // The trust store is believed only when nobody but its owner can write it.
  for (const char* folder : {"lib/ryhost", "lib/ryhost/system", "lib/ryhost/system/trust"}) {
    struct stat st;
    ASSERT_EQ(stat((tree_ / folder).c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 0777, 0755u) << folder;
  }
  size_t keys = 0;
  for (const auto& entry : fs::directory_iterator(tree_ / "lib/ryhost/system/trust")) {
    EXPECT_EQ(entry.path().extension(), ".pub");
    ++keys;
  }
  EXPECT_EQ(keys, 1u);
}

TEST_F(InstalledTree, ManualPagesRenderWithoutAWarning) {
  struct Page {
    const char* path;
    const char* title;
  };
  const Page pages[] = {
      {"share/man/man1/ryhost.1", "RYHOST(1)"},
      {"share/man/man1/rytrace.1", "RYTRACE(1)"},
      {"share/man/man1/rysign.1", "RYSIGN(1)"},
      {"share/man/man1/ryversion.1", "RYVERSION(1)"},
      {"share/man/man7/ryhost-plugins.7", "RYHOST-PLUGINS(7)"},
  };
  for (const Page& page : pages) {
    SCOPED_TRACE(page.path);
    HostRun r = RunProgram("/usr/bin/man", {"--warnings", "-l", (tree_ / page.path).string()},
                           {"MANWIDTH=80", "MANPAGER=cat", "PAGER=cat", "LANG=C.UTF-8"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // groff's warnings
    EXPECT_EQ(r.out.find(page.title), 0u) << r.out.substr(0, 200);
    for (const char* heading : {"\nNAME\n", "\nDESCRIPTION\n", "\nSEE ALSO\n"})
      EXPECT_NE(r.out.find(heading), std::string::npos) << heading;
  }
  // The pages of the tools name each command they have.
  HostRun rytrace =
      RunProgram("/usr/bin/man", {"-l", (tree_ / "share/man/man1/rytrace.1").string()},
                 {"MANWIDTH=80", "MANPAGER=cat", "PAGER=cat"});
  for (const char* command :
       {"run", "start", "stop", "update", "list", "format", "export", "catalogue", "help"})
    EXPECT_NE(rytrace.out.find(std::string("rytrace ") + command), std::string::npos) << command;
}

TEST_F(InstalledTree, BashCompletionIsWhereBashCompletionFindsIt) {
  // bash-completion looks in bash-completion/completions/ of each folder of XDG_DATA_DIRS
  // (/usr/local/share and /usr/share by default): the prefix's share/.
  for (const char* tool : {"rytrace", "rysign"}) {
    SCOPED_TRACE(tool);
    EXPECT_TRUE(fs::is_regular_file(tree_ / "share/bash-completion/completions" / tool));
    HostRun r = RunProgram(
        "/bin/bash",
        {"-c",
         "source /usr/share/bash-completion/bash_completion && __load_completion \"$0\" && "
         "complete -p \"$0\"",
         tool},
        {"BASH_COMPLETION_USER_DIR=/nonexistent", "XDG_DATA_DIRS=" + (tree_ / "share").string()});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("complete -o default -F _") + tool + " " + tool + "\n") << r.err;
  }
}

TEST_F(InstalledTree, RunsThroughTheLinkAndFindsTheCatalogue) {
  // The link resolves to the host's real path, beside which it finds its system folder.
  HostRun version =
      RunProgram((tree_ / "bin/rytrace").string(),
                 {"run", "--level", "4", "--", (tree_ / "bin/ryhost").string(), "--version"});
  EXPECT_EQ(version.exit_status, 0) << version.out << version.err;
  // Formatted with share/ryhost/ryhost.catalogue, not shown in hex.
  EXPECT_EQ(LinesContaining(version.out, "Information host 24: Version ").size(), 1u)
      << version.out << version.err;
  EXPECT_EQ(version.err.find("catalogue"), std::string::npos) << version.err;
}

#if RY_HAVE_RYCON
TEST_F(InstalledTree, RunsTheMainJobFromTheMovedTree) {
  EXPECT_TRUE(fs::is_regular_file(tree_ / "lib/ryhost/rycon.dll"));
  HostRun r = RunProgram((tree_ / "bin/ryhost").string(),
                         {"--main", "rycon", "--plug", "rybus", "--plug", "rycomms"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(LinesContaining(r.out, " work done").size(), 1u) << r.out;
  EXPECT_EQ(LinesContaining(r.err, ", 0 after the output closed").size(), 1u) << r.err;
}
#endif

// ryhost_add_plugin refuses, at configure time and saying why, what would give a module the
// host never loads or cannot verify.
TEST_F(InstalledTree, ThePluginFunctionRefusesAnUnknownNameAndAMissingKey) {
  TempDir project;
  { std::ofstream(project.path() / "plugin.c") << "int x;\n"; }
  struct Case {
    std::string name;
    std::string call;
    std::string said;
  };
  const Case cases[] = {
      {"unknown name", "ryhost_add_plugin(p NAME myplugin SOURCES plugin.c KEY plugin.c)",
       "NAME myplugin is not a name the host loads"},
      {"no key", "ryhost_add_plugin(p NAME rycomms SOURCES plugin.c)", "no signing key"},
      {"key missing", "ryhost_add_plugin(p NAME rycomms SOURCES plugin.c KEY nowhere.key)",
       "does not exist"},
      {"bad version", "ryhost_add_plugin(p NAME rycomms SOURCES plugin.c KEY plugin.c VERSION 1.x)",
       "is not up to four numbers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(project.path() / "CMakeLists.txt")
        << "cmake_minimum_required(VERSION 3.20)\nproject(p VERSION 1.0 LANGUAGES C)\n"
           "find_package(ryhost REQUIRED)\n"
        << c.call << "\n";
    fs::path build = project.path() / ("build-" + std::to_string(&c - cases));
    HostRun r =
        RunProgram("/usr/bin/env", {"cmake", "-S", project.path().string(), "-B", build.string(),
                                    "-DCMAKE_PREFIX_PATH=" + tree_.string()});
    EXPECT_NE(r.exit_status, 0) << r.out << r.err;
    // CMake wraps long messages; compare with the line breaks and indents taken out.
    std::string said;
    for (const std::string& line : SplitLines(r.err))
      said += line.substr(std::min(line.find_first_not_of(' '), line.size())) + " ";
    EXPECT_NE(said.find(c.said), std::string::npos) << r.err;
  }
}

// Configures (and with build, builds verbosely) a project of the given files against the moved
// tree.
HostRun ConfigureProject(const fs::path& folder, const std::string& tree, bool build,
                         const std::vector<std::string>& options = {}) {
  std::vector<std::string> args = {"cmake",
                                   "-S",
                                   folder.string(),
                                   "-B",
                                   (folder / "build").string(),
                                   "-DCMAKE_PREFIX_PATH=" + tree};
  args.insert(args.end(), options.begin(), options.end());
  HostRun r = RunProgram("/usr/bin/env", args);
  if (r.exit_status != 0 || !build) return r;
  return RunProgram("/usr/bin/env", {"cmake", "--build", (folder / "build").string(), "--verbose"});
}

TEST_F(InstalledTree, ThePackageTakesItsComponentsOnlyAndRefusesAnyOther) {
  struct Case {
    std::string components;
    bool found;
  };
  const Case cases[] = {
      {"plugin-api rysign ryversion rytrace ryhost", true},
      {"plugin-api bogus", false},
      {"ryhost::plugin-api", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.components);
    TempDir project;
    std::ofstream(project.path() / "CMakeLists.txt")
        << "cmake_minimum_required(VERSION 3.20)\nproject(p LANGUAGES C)\n"
           "find_package(ryhost REQUIRED COMPONENTS "
        << c.components << ")\n";
    HostRun r = ConfigureProject(project.path(), tree_.string(), false);
    EXPECT_EQ(r.exit_status == 0, c.found) << r.out << r.err;
    if (!c.found) {
      EXPECT_NE(r.err.find("ryhost has no component"), std::string::npos) << r.err;
    }
  }
}

// A target that links the headers is compiled as C11 and C++17 at least, whatever older standard
// its project asks for.
TEST_F(InstalledTree, ThePackageRequiresC11AndCxx17OnItsTargets) {
  TempDir project;
  std::ofstream(project.path() / "c.c")
      << "#include \"ry_host_api.h\"\n"
         "#if __STDC_VERSION__ < 201112L\n#error not C11\n#endif\n"
         "int c_level = RY_LEVEL_INFO;\n";
  std::ofstream(project.path() / "cxx.cc")
      << "#include \"ry_plugin.hpp\"\n"
         "#if __cplusplus < 201703L\n#error not C++17\n#endif\n"
         "int cxx_level = RY_LEVEL_INFO;\n";
  std::ofstream(project.path() / "CMakeLists.txt")
      << "cmake_minimum_required(VERSION 3.20)\nproject(p LANGUAGES C CXX)\n"
         "set(CMAKE_C_STANDARD 99)\nset(CMAKE_CXX_STANDARD 11)\n"
         "find_package(ryhost REQUIRED)\n"
         "add_library(both OBJECT c.c cxx.cc)\n"
         "target_link_libraries(both PRIVATE ryhost::plugin-api)\n";
  HostRun r = ConfigureProject(project.path(), tree_.string(), true);
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
}

// Without a build type, a plugin is built optimised and with debug information.
TEST_F(InstalledTree, APluginWithoutABuildTypeIsOptimisedWithDebugInformation) {
  TempDir project;
  HostRun keygen = RunProgram(
      (tree_ / "bin/rysign").string(),
      {"keygen", (project.path() / "k.key").string(), (project.path() / "k.pub").string()});
  ASSERT_EQ(keygen.exit_status, 0) << keygen.err;
  std::ofstream(project.path() / "plugin.c") << "int x;\n";
  std::ofstream(project.path() / "CMakeLists.txt")
      << "cmake_minimum_required(VERSION 3.20)\nproject(p VERSION 1.0 LANGUAGES C)\n"
         "find_package(ryhost REQUIRED)\n"
         "ryhost_add_plugin(p NAME rycomms SOURCES plugin.c KEY k.key)\n";
  HostRun r = ConfigureProject(project.path(), tree_.string(), true);
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(LinesContaining(r.out, "plugin.c").empty(), false) << r.out;
  for (const std::string& line : LinesContaining(r.out, "-c ")) {
    if (line.find("plugin.c") == std::string::npos) continue;
    EXPECT_NE(line.find(" -O2"), std::string::npos) << line;
    EXPECT_NE(line.find(" -g"), std::string::npos) << line;
  }
  // A build type the project names is its own.
  TempDir named;
  fs::copy(project.path() / "plugin.c", named.path() / "plugin.c");
  fs::copy(project.path() / "k.key", named.path() / "k.key");
  fs::copy(project.path() / "CMakeLists.txt", named.path() / "CMakeLists.txt");
  HostRun debug =
      ConfigureProject(named.path(), tree_.string(), true, {"-DCMAKE_BUILD_TYPE=Debug"});
  ASSERT_EQ(debug.exit_status, 0) << debug.out << debug.err;
  for (const std::string& line : LinesContaining(debug.out, "-c ")) {
    if (line.find("plugin.c") == std::string::npos) continue;
    EXPECT_EQ(line.find(" -O2"), std::string::npos) << line;
  }
}

// The pkg-config file read as pkg-config reads it (variables expanded, ${pcfiledir} being its
// own folder), without needing pkg-config on the machine.
std::map<std::string, std::string> ReadPkgConfig(const fs::path& file) {
  std::map<std::string, std::string> values = {{"pcfiledir", file.parent_path().string()}};
  std::ifstream in(file);
  std::string line;
  auto expand = [&values](std::string text) {
    for (size_t at; (at = text.find("${")) != std::string::npos;) {
      size_t end = text.find('}', at);
      text.replace(at, end - at + 1, values[text.substr(at + 2, end - at - 2)]);
    }
    return text;
  };
  while (std::getline(in, line)) {
    size_t split = line.find_first_of("=:");
    if (line.empty() || line[0] == '#' || split == std::string::npos) continue;
    std::string value = line.substr(split + 1);
    value.erase(0, value.find_first_not_of(' '));
    values[line.substr(0, split)] = expand(value);
  }
  return values;
}

TEST_F(InstalledTree, PkgConfigNamesTheMovedTree) {
  std::map<std::string, std::string> pc = ReadPkgConfig(tree_ / "lib/pkgconfig/ryhost.pc");
  EXPECT_EQ(pc["Version"], "0.1.0.0");
  ASSERT_EQ(pc["Cflags"].rfind("-I", 0), 0u) << pc["Cflags"];
  EXPECT_EQ(fs::canonical(pc["Cflags"].substr(2)), fs::canonical(tree_ / "include/ryhost"));
  EXPECT_EQ(fs::canonical(pc["plugindir"]), fs::canonical(tree_ / "lib/ryhost"));
  EXPECT_EQ(fs::canonical(pc["trustdir"]), fs::canonical(tree_ / "lib/ryhost/system/trust"));
}

}  // namespace
}  // namespace ry::examples_test
