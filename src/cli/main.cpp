// The entry: the only place that catches. An exit request ends with its status; any other
// error prints its message and ends with status 1.
#include <exception>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "env/signals.hpp"
#include "errors.hpp"
#include "output.hpp"

int main(int argc, char** argv) {
  try {
    dorvy::env::handle_termination_signals();
    return dorvy::cli::main(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const dorvy::ExitRequest& request) {
    dorvy::flush_out();
    return request.status;
  } catch (const std::exception& error) {
    dorvy::print_err(error.what());
    return 1;
  } catch (...) {
    dorvy::print_err("unexpected error");
    return 1;
  }
}
