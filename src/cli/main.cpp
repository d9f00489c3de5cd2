// The entry: the only place that catches. An exit request ends with its status; any other
// error prints its message and ends with status 1.
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "errors.hpp"
#include "output.hpp"

int main(int argc, char** argv) {
  int status = 1;
  try {
    status = dorvy::cli::main(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const dorvy::ExitRequest& request) {
    status = request.status;
  } catch (const std::bad_alloc&) {
    dorvy::print_err("Out of memory");
  } catch (const std::exception& error) {
    dorvy::print_err(error.what());
  } catch (...) {
    dorvy::print_err("unexpected error");
  }
  return dorvy::finish_output(status);
}
