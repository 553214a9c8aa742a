#pragma once
// Names kept one after another in one string, without a heap block each: a
// book of 65535 names is two allocations, not 131070.

#include "base/Cp1251.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestovar {

// Name i is bytes()[start(i) .. start(i + 1)), cp1251 as stored.
class NameList {
public:
    std::size_t size() const { return start_.size() - 1; }
    std::string_view operator[](std::size_t i) const
    {
        return std::string_view(bytes_).substr(start_[i], start_[i + 1] - start_[i]);
    }
    std::uint32_t start(std::size_t i) const { return start_[i]; }
    const std::string& bytes() const { return bytes_; }
    // start(0) .. start(size()).
    const std::vector<std::uint32_t>& starts() const { return start_; }

    void reserve(std::size_t names, std::size_t bytes)
    {
        start_.reserve(names + 1);
        bytes_.reserve(bytes);
    }
    void clear()
    {
        bytes_.clear();
        start_.assign(1, 0);
    }
    void push_back(std::string_view name)
    {
        bytes_.append(name);
        start_.push_back(static_cast<std::uint32_t>(bytes_.size()));
    }
    // Keeps the first n names.
    void truncate(std::size_t n)
    {
        bytes_.resize(start_[n]);
        start_.resize(n + 1);
    }
    void insert(std::size_t i, std::string_view name)
    {
        const auto len = static_cast<std::uint32_t>(name.size());
        const std::uint32_t at = start_[i];
        bytes_.insert(at, name);
        start_.insert(start_.begin() + static_cast<std::ptrdiff_t>(i), at);
        for (std::size_t j = i + 1; j < start_.size(); ++j)
            start_[j] += len;
    }
    // Name i becomes name, which may be one of the list's own.
    void replace(std::size_t i, std::string_view name)
    {
        const std::string copy(name);
        erase(i);
        insert(i, copy);
    }
    void erase(std::size_t i)
    {
        const std::uint32_t len = start_[i + 1] - start_[i];
        bytes_.erase(start_[i], len);
        start_.erase(start_.begin() + static_cast<std::ptrdiff_t>(i));
        for (std::size_t j = i; j < start_.size(); ++j)
            start_[j] -= len;
    }

    // Name i as shown, in out, whose memory is reused from call to call.
    std::u16string_view text(std::size_t i, std::u16string& out) const
    {
        AssignCp1251AsUtf16(out, (*this)[i]);
        return out;
    }

private:
    std::string bytes_;
    std::vector<std::uint32_t> start_{0};
};

// Every name of a list as shown, one after another, for the work that
// compares them all (a sort, a merge). Each byte is one UTF-16 unit, so the
// texts stand at the list's own starts; the list must outlive this and stay
// unchanged.
class NameTexts {
public:
    explicit NameTexts(const NameList& names)
        : names_(names),
          text_(Cp1251ToUtf16(names.bytes()))
    {
    }
    std::u16string_view operator[](std::size_t i) const
    {
        return std::u16string_view(text_).substr(names_.start(i),
                                                 names_.start(i + 1) - names_.start(i));
    }

private:
    const NameList& names_;
    std::u16string text_;
};

}  // namespace kestovar
