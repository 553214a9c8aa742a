#pragma once
// Sets or removes an environment variable for the life of the object, and
// puts back what was there before.

#include <cstdlib>
#include <optional>
#include <string>

namespace kestovar::test {

class EnvOverride {
public:
    // A null value removes the variable.
    EnvOverride(const char* name, const char* value)
        : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    EnvOverride(const char* name, const std::string& value)
        : EnvOverride(name, value.c_str())
    {
    }
    ~EnvOverride()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace kestovar::test
