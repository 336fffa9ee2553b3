#pragma once

// Requests of the front end: each public call builds one API request and runs
// it through the gateway's executor. Front-end sources and their tests only;
// any thread.

#include <any>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "trteg/rfwg/gwimpl.hpp"

namespace tavrinrte::api::fecall {

// Runs one request; a failure the executor logged throws ApiError with its text.
std::any Call(trte::EApiFuncID id_, trte::ApiArgList pos_ = {}, trte::ApiKwArgs kw_ = {},
              std::vector<std::any>* unjoined_ = nullptr);

// The executor the requests go through: the one set for tests, else the
// gateway's own (bound on first use).
[[nodiscard]] trte::ApiExecutor Executor();
// The value of an executor's answer; a failure it logged throws ApiError with its text.
std::any Answer(trte::ApiResult res_);

// Whether ms_ is a wait limit the run time holds: 0 (no deadline) up to the
// timeout's largest span. Otherwise logs the user error UE_00016 naming what_
// and answers false; the request is then not made.
[[nodiscard]] bool IsLimitAccepted(std::int64_t ms_, const std::string& what_);

// Whether args_ and kwargs_ are start arguments: an array and an object,
// null standing for none. Otherwise logs the user error UE_00276 naming
// what_ and the kind of value found, and answers false; the start is then not
// asked for.
[[nodiscard]] bool AreStartArgsAccepted(const trte::Value& args_, const trte::Value& kwargs_, const std::string& what_);

// The executor the requests go through; null restores the gateway's own.
// For tests that run the front end over their own implementation tables.
void SetExecutor(trte::ApiExecutor x_);

// The value held by v_ as T, else default_.
template <class T>
T As(std::any v_, T default_) {
    if (auto* p = std::any_cast<T>(&v_)) return std::move(*p);
    return default_;
}

}  // namespace tavrinrte::api::fecall
