// Reads cases, one a line: a kind and its hex-encoded inputs separated by tabs, and writes
// the standards library's answer to each as one hex-encoded line, in the format that
// reference.py computes with Python's packaging.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "packaging/errors.hpp"
#include "packaging/markers.hpp"
#include "packaging/requirements.hpp"
#include "packaging/specifiers.hpp"
#include "packaging/version.hpp"

using namespace dorvy::packaging;

namespace {

// Reads the digits in pairs, so "312e30" becomes "1.0"; the loop bound drops an odd last digit. A
// pair that does not start with a hex digit makes std::stoi throw, and main calls this outside the
// try block in answer, so inputs must be valid hex.
std::string unhex(const std::string& s) {
  std::string out;
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
  return out;
}

// The loop variable is unsigned so that a byte from 0x80 up still shifts to an index of 0 to 15.
// Byte 0xe9 becomes "e9"; as a negative char it would index before the table.
std::string hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Rethrows the exception being handled to sort it by type, so it may be called only from inside a
// catch block; with none active, the bare throw terminates the program. The named kinds leave out
// their message, which keeps its wording out of the comparison.
std::string error_kind() {
  try {
    throw;
  } catch (const InvalidVersion&) {
    return "ERR InvalidVersion";
  } catch (const InvalidSpecifier&) {
    return "ERR InvalidSpecifier";
  } catch (const InvalidMarker&) {
    return "ERR InvalidMarker";
  } catch (const InvalidRequirement&) {
    return "ERR InvalidRequirement";
  } catch (const UndefinedComparison&) {
    return "ERR UndefinedComparison";
  } catch (const UndefinedEnvironmentName&) {
    return "ERR UndefinedEnvironmentName";
  } catch (const std::exception& e) {
    return std::string("ERR other ") + e.what();
  }
}

std::string opt(const std::optional<std::string>& s) { return s ? *s : "None"; }
std::string boolean(bool b) { return b ? "True" : "False"; }

// Absent parts are written "None" and the three flags run together without a separator, so the
// last field of a plain release reads "FalseFalseFalse".
std::string describe(const Version& v) {
  std::string release;
  for (const std::string& part : v.release()) release += (release.empty() ? "" : ".") + part;
  auto pre = v.pre();
  return v.str() + "|" + v.epoch() + "|" + release + "|" +
         (pre ? pre->first + pre->second : "None") + "|" + opt(v.post()) + "|" + opt(v.dev()) +
         "|" + opt(v.local()) + "|" + v.public_version() + "|" + v.base_version() + "|" +
         boolean(v.is_prerelease()) + boolean(v.is_postrelease()) + boolean(v.is_devrelease());
}

std::optional<bool> tristate(const std::string& s) {
  if (s == "T") return true;
  if (s == "F") return false;
  return std::nullopt;
}

// Each kind reads its inputs at fixed positions without checking the count, so a case must bring
// all its fields. An exception becomes the answer to that case, and the cases after it still run.
std::string answer(const std::vector<std::string>& f) {
  const std::string& kind = f[0];
  try {
    if (kind == "V") return "OK " + describe(Version(f[1]));
    if (kind == "VC") {
      int c = Version(f[1]).compare(Version(f[2]));
      return std::to_string(c);
    }
    if (kind == "S") return "OK " + SpecifierSet(f[1]).str();
    if (kind == "S1") {
      Specifier s(f[1]);
      return "OK " + s.str() + "|" + s.op() + "|" + s.version();
    }
    if (kind == "SC") return boolean(Specifier(f[1]).contains(f[2], tristate(f[3])));
    if (kind == "SSC") return boolean(SpecifierSet(f[1]).contains(f[2], tristate(f[3])));
    if (kind == "M") return "OK " + Marker(f[1]).str();
    if (kind == "ME") {
      MarkerEnvironment env;
      // Name and value pairs start after the marker text; the bound i + 1 ignores a last name that
      // has no value.
      for (size_t i = 2; i + 1 < f.size(); i += 2) env[f[i]] = f[i + 1];
      return boolean(Marker(f[1]).evaluate(env));
    }
    if (kind == "R") {
      Requirement r(f[1]);
      std::string extras;
      for (const std::string& e : r.extras) extras += (extras.empty() ? "" : ",") + e;
      return "OK " + r.str() + "|" + r.name + "|" + extras + "|" + r.specifier.str() + "|" +
             opt(r.url) + "|" + (r.marker ? r.marker->str() : "None");
    }
    return "ERR unknown kind";
  } catch (...) {
    return error_kind();
  }
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
      size_t tab = line.find('\t', start);
      // Without a further tab the count is npos and substr takes the rest of the line. An empty
      // line still gives one empty field, so f[0] exists.
      fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    // The kind at index 0 is sent plain. Decoding waits until after the split, so inputs may
    // themselves hold tabs and newlines.
    for (size_t i = 1; i < fields.size(); ++i) fields[i] = unhex(fields[i]);
    std::string out = answer(fields);
    std::fputs(hex(out).c_str(), stdout);
    std::fputc('\n', stdout);
  }
  return 0;
}
