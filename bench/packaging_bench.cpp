// The standards library on the corpus in packaging_corpus.txt: parsing and sorting versions,
// parsing requirement strings, evaluating markers. packaging_compare.py runs the same corpus
// through Python's packaging and prints the ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "packaging/markers.hpp"
#include "packaging/requirements.hpp"
#include "packaging/version.hpp"

namespace {

using namespace dorvy::packaging;

// One list for each kind of corpus line, in file order with duplicates kept.
struct Corpus {
  std::vector<std::string> versions, requirements, markers;
};

// The lambda runs on the first call only, and later calls return the same object. Each benchmark
// calls this before its timed loop, so reading the file is not measured.
const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus out;
    const char* env_path = std::getenv("DORVY_BENCH_CORPUS");
    // The macro must expand to a string literal, since it is joined to the file name at compile
    // time. A variable that is set but empty still wins over the default, and opening the empty
    // path then ends the run with status 1.
    std::string path = env_path ? env_path : DORVY_BENCH_DIR "/packaging_corpus.txt";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      std::exit(1);
    }
    char line[4096];
    while (std::fgets(line, sizeof line, f)) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      // A line is a kind letter, one space and the text: "V 1.0" adds "1.0" to the versions. Blank
      // lines are skipped here, and a line such as "# note" passes this test but matches none of
      // the three letters below.
      if (text.size() < 2 || text[1] != ' ') continue;
      std::string value = text.substr(2);
      if (text[0] == 'V') out.versions.push_back(value);
      if (text[0] == 'R') out.requirements.push_back(value);
      if (text[0] == 'M') out.markers.push_back(value);
    }
    std::fclose(f);
    return out;
  }();
  return c;
}

// The environment the reference evaluates in, written out in full.
const MarkerEnvironment& environment() {
  static const MarkerEnvironment env = {
      {"implementation_name", "cpython"},
      {"implementation_version", "3.11.2"},
      {"os_name", "posix"},
      {"platform_machine", "x86_64"},
      {"platform_release", "6.1.0-18-amd64"},
      {"platform_system", "Linux"},
      {"platform_version", "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1"},
      {"python_full_version", "3.11.2"},
      {"platform_python_implementation", "CPython"},
      {"python_version", "3.11"},
      {"sys_platform", "linux"},
      {"extra", "test"}};
  return env;
}

void BM_ParseAndSortVersions(benchmark::State& state) {
  const auto& texts = corpus().versions;
  for (auto _ : state) {
    // Built anew in each iteration, because sorting a vector kept from the last round would time
    // input that is already in order.
    std::vector<Version> versions;
    versions.reserve(texts.size());
    for (const std::string& text : texts) versions.emplace_back(text);
    std::sort(versions.begin(), versions.end());
    benchmark::DoNotOptimize(versions.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_ParseAndSortVersions);

void BM_ParseRequirements(benchmark::State& state) {
  const auto& texts = corpus().requirements;
  for (auto _ : state) {
    for (const std::string& text : texts) {
      Requirement req(text);
      // Using a field of the result keeps the compiler from dropping the parse as unused work.
      benchmark::DoNotOptimize(req.name.data());
    }
  }
  // Counts strings, not passes: 10 iterations over 200 texts give 2000 items, so the reported rate
  // is per requirement.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_ParseRequirements);

void BM_EvaluateMarkers(benchmark::State& state) {
  std::vector<Marker> markers;
  // Parsing happens before the timed loop, so only evaluation is measured.
  for (const std::string& text : corpus().markers) markers.emplace_back(text);
  const MarkerEnvironment& env = environment();
  for (auto _ : state) {
    int holds = 0;
    // A marker that holds adds 1. The sum is handed to DoNotOptimize so that the evaluations have
    // a visible use.
    for (const Marker& marker : markers) holds += marker.evaluate(env);
    benchmark::DoNotOptimize(holds);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(markers.size()));
}
BENCHMARK(BM_EvaluateMarkers);

}  // namespace
