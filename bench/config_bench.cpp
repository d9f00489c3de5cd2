// Reading pyproject.toml documents of 10 kB to 1 MB in the shapes that once took quadratic
// time: long arrays of integers or strings on one line or over many lines, many tables, long
// strings. Each result shows the time of one whole read and the bytes per second.
#include <benchmark/benchmark.h>

#include <string>

#include "config/config.hpp"

namespace {

using dorvy::config::ProjectConfig;

enum Shape { kIntsOneLine, kIntsLines, kStringsOneLine, kStringsLines, kTables, kLongStrings };

// A [project] table with its version, then the shape until the document has `size` bytes.
std::string document(Shape shape, size_t size) {
  std::string text = "[project]\nname = \"demo\"\nversion = \"1.0\"\n";
  switch (shape) {
    case kIntsOneLine:
    case kIntsLines:
    case kStringsOneLine:
    case kStringsLines: {
      const bool strings = shape == kStringsOneLine || shape == kStringsLines;
      const char* separator = shape == kIntsLines || shape == kStringsLines ? ",\n" : ", ";
      text += "[tool.dorvy]\nlist = [";
      for (size_t i = 0; text.size() < size; ++i) {
        if (i) text += separator;
        text += strings ? "\"item" + std::to_string(i) + "\"" : std::to_string(i * 7919);
      }
      text += "]\n";
      break;
    }
    case kTables:
      for (size_t i = 0; text.size() < size; ++i) {
        text += "[tool.section" + std::to_string(i) +
                "]\nkey = \"value\"\nnumber = " + std::to_string(i) + "\n";
      }
      break;
    case kLongStrings:
      for (size_t i = 0; text.size() < size; ++i) {
        text += "[tool.text" + std::to_string(i) + "]\nbody = \"" + std::string(16000, 'x') +
                "\"\nblock = '''\n" + std::string(16000, 'y') + "\n'''\n";
      }
      break;
  }
  return text;
}

void read_document(benchmark::State& state, Shape shape) {
  const std::string text = document(shape, static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    ProjectConfig config(ProjectConfig::Bytes{text});
    benchmark::DoNotOptimize(config.version());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

#define READ_BENCHMARK(name, shape)                                   \
  void name(benchmark::State& state) { read_document(state, shape); } \
  BENCHMARK(name)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)

READ_BENCHMARK(IntegersOnOneLine, kIntsOneLine);
READ_BENCHMARK(IntegersOverManyLines, kIntsLines);
READ_BENCHMARK(StringsOnOneLine, kStringsOneLine);
READ_BENCHMARK(StringsOverManyLines, kStringsLines);
READ_BENCHMARK(ManyTables, kTables);
READ_BENCHMARK(LongStrings, kLongStrings);

}  // namespace
