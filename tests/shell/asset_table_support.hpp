#pragma once
// A small embedded-asset table for tests, compressed and laid out as the build tool does.

#include <map>
#include <string>
#include <vector>

#include "shell/assets.hpp"

namespace quorvelin::testing {

class TestAssets {
 public:
  // path -> file contents; `corrupt` paths get a stream that does not expand.
  explicit TestAssets(const std::map<std::string, std::string>& files,
                      const std::vector<std::string>& corrupt = {});
  shell::AssetTable table() const { return {slots_, seed_}; }

 private:
  std::vector<std::string> paths_;
  std::vector<std::string> streams_;
  std::vector<shell::EmbeddedAsset> slots_;
  std::uint64_t seed_ = 0;
};

}  // namespace quorvelin::testing
