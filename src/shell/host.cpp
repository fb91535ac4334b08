#include "shell/host.hpp"

#include <cstdio>

namespace quorvelin::shell {
namespace {

int fatal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  return 101;
}

}  // namespace

int report_setup_failure(const std::string& hook_error) {
  return fatal("Failed to setup app: error encountered during setup hook: " + hook_error);
}

}  // namespace quorvelin::shell
