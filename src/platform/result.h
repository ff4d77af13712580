#pragma once
// Result<T>: a value or the error that prevented it, for calls whose failure the caller
// must look at (reading files, decoding untrusted bytes).
#include <utility>
#include <variant>

#include "platform/error.h"

namespace gw {

template <class T>
class Result {
public:
    Result(T value) : storage_(std::move(value)) {}
    Result(GWError error) : storage_(std::move(error)) {}

    bool ok() const { return storage_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Reading the value of a failed result (or the error of a good one) is a caller bug.
    T& value() & {
        GW_REQUIRE(ok(), "value() of a failed Result");
        return std::get<0>(storage_);
    }
    const T& value() const& {
        GW_REQUIRE(ok(), "value() of a failed Result");
        return std::get<0>(storage_);
    }
    T&& value() && {
        GW_REQUIRE(ok(), "value() of a failed Result");
        return std::get<0>(std::move(storage_));
    }
    const GWError& error() const {
        GW_REQUIRE(!ok(), "error() of a successful Result");
        return std::get<1>(storage_);
    }
    T valueOr(T fallback) const { return ok() ? std::get<0>(storage_) : std::move(fallback); }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    std::variant<T, GWError> storage_;
};

}  // namespace gw
