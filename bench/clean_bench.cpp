// `clean` on a project of 100,000 entries against `find ... -delete` removing the same entries,
// side by side in one run. Prints the ratio of the medians (clean / find).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "env/build.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// prefix, n and suffix as one name. (Built by appending: GCC 12 warns wrongly on "a" + s.)
std::string numbered(const char* prefix, int n, const char* suffix = "") {
  std::string name = prefix;
  name += std::to_string(n);
  name += suffix;
  return name;
}

void touch(const fs::path& path) {
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

// A project shaped like a real one: a large environment, a build tree, and sources with
// bytecode. 100,000 entries are removed; the sources themselves stay.
size_t make_project(const fs::path& root) {
  size_t removed = 0;
  auto dir = [&](const fs::path& path) {
    fs::create_directory(path);
    ++removed;
  };
  dir(root / ".venv");
  for (int p = 0; p < 700; ++p) {  // 700 packages of 100 entries
    fs::path package = root / ".venv" / numbered("pkg", p);
    dir(package);
    dir(package / "__pycache__");
    for (int f = 0; f < 49; ++f) {
      touch(package / numbered("m", f, ".py"));
      touch(package / "__pycache__" / numbered("m", f, ".pyc"));
      removed += 2;
    }
  }
  dir(root / "build");
  for (int d = 0; d < 200; ++d) {  // 200 directories of 100 entries
    fs::path sub = root / "build" / numbered("d", d);
    dir(sub);
    for (int f = 0; f < 99; ++f, ++removed) touch(sub / numbered("o", f));
  }
  fs::create_directory(root / "src");
  for (int p = 0; removed < 100000; ++p) {  // sources whose bytecode goes
    fs::path package = root / "src" / numbered("p", p);
    fs::create_directory(package);
    touch(package / "mod.py");
    dir(package / "__pycache__");
    for (int f = 0; f < 49 && removed < 100000; ++f, ++removed) {
      touch(package / "__pycache__" / numbered("m", f, ".pyc"));
    }
  }
  return removed;
}

std::vector<double> clean_seconds;
std::vector<double> find_seconds;

fs::path scratch() {
  std::string pattern = (fs::temp_directory_path() / "dorvy-clean-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::abort();
  return pattern;
}

void BM_Clean(benchmark::State& state) {
  fs::path root = scratch();
  fs::path previous = fs::current_path();
  for (auto _ : state) {
    state.counters["entries"] = static_cast<double>(make_project(root));
    fs::current_path(root);
    // clean prints its two lines; keep them out of the report.
    std::fflush(stdout);
    int saved = ::dup(STDOUT_FILENO);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    auto start = Clock::now();
    dorvy::env::clean();
    std::fflush(stdout);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(null);
    fs::current_path(previous);
    state.SetIterationTime(seconds);
    clean_seconds.push_back(seconds);
  }
  fs::remove_all(root);
}

void BM_FindDelete(benchmark::State& state) {
  fs::path root = scratch();
  const std::string command =
      "cd '" + root.string() +
      "' && find build .venv -delete && "
      "find . \\( -name __pycache__ -o -path '*/__pycache__/*' -o -name '*.pyc' \\) -delete";
  for (auto _ : state) {
    state.counters["entries"] = static_cast<double>(make_project(root));
    auto start = Clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("find failed");
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    find_seconds.push_back(seconds);
  }
  fs::remove_all(root);
}

BENCHMARK(BM_Clean)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_FindDelete)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!clean_seconds.empty() && !find_seconds.empty()) {
    std::printf("clean / find -delete, median of %zu runs on 100,000 entries: %.2fx\n",
                clean_seconds.size(), median(clean_seconds) / median(find_seconds));
  }
  return 0;
}
