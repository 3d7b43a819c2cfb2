// Points the data folder of the app services at a scratch folder for one test:
// HOME is set to it and LOCALAPPDATA unset, both restored afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/scratch.h"

namespace velk::test {

class EnvVar {
 public:
  explicit EnvVar(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) saved_ = v;
  }
  ~EnvVar() {
    if (saved_) ::setenv(name_, saved_->c_str(), 1);
    else ::unsetenv(name_);
  }
  void set(const std::string& value) { ::setenv(name_, value.c_str(), 1); }
  void unset() { ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

class TempHome {
 public:
  TempHome() {
    home_.set(scratch_.path().string());
    local_.unset();
  }
  const std::filesystem::path& home() const { return scratch_.path(); }
  std::filesystem::path data() const { return scratch_ / "torvel-offload"; }

 private:
  ScratchDir scratch_;
  EnvVar home_{"HOME"};
  EnvVar local_{"LOCALAPPDATA"};
};

}  // namespace velk::test
