/*
 * Turns C++ type information into printable names, tells lambdas from other types by their
 * demangled text, and keeps the process-wide table of named callables. The registry files each
 * entry under a scope key and a name, and beside that lists identity and name pairs for the way
 * back from a callable to its name. Each of the two shared tables has its own mutex, and look-ups
 * return copies, so callers use results without a lock.
 */
#include "trte/rfw/fwssys/fwcore/base/fwcallable.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <stdexcept>
#include <typeindex>
#include <unordered_map>

#include "trte/rfw/fwssys/fwcore/ipc/ipcp/hostmutex.hpp"

namespace trte {

std::string FwTypeName(const std::type_info& ti_) {
    int status = 0;
    char* dem = abi::__cxa_demangle(ti_.name(), nullptr, nullptr, &status);
    std::string full = (status == 0 && dem != nullptr) ? std::string(dem) : std::string(ti_.name());
    std::free(dem);
    static constexpr std::string_view kAnon = "(anonymous namespace)::";
    // Must go before the qualifier loop, which pops identifier characters only and would stop at
    // the closing parenthesis, leaving the marker in the name.
    for (auto p = full.find(kAnon); p != std::string::npos; p = full.find(kAnon)) full.erase(p, kAnon.size());
    // Drop every namespace or enclosing-class qualifier.
    auto isIdent = [](char c_) {
        return c_ == '_' || (c_ >= 'a' && c_ <= 'z') || (c_ >= 'A' && c_ <= 'Z') || (c_ >= '0' && c_ <= '9');
    };
    std::string out;
    out.reserve(full.size());
    // Each "::" removes the identifier just written to out, so "a::B<c::D>" becomes "B<D>": the
    // pop for "c" stops at '<' and keeps "B<".
    for (std::size_t i = 0; i < full.size(); ++i) {
        if (full[i] == ':' && i + 1 < full.size() && full[i + 1] == ':') {
            while (!out.empty() && isIdent(out.back())) out.pop_back();
            ++i;
            continue;
        }
        out.push_back(full[i]);
    }
    return out;
}

namespace fwcallable_detail {

void ThrowArgError(const std::string& what_) { throw std::invalid_argument(what_); }

namespace {

std::string Demangled(const std::type_info& ti_) {
    int status = 0;
    char* dem = abi::__cxa_demangle(ti_.name(), nullptr, nullptr, &status);
    std::string full = (status == 0 && dem != nullptr) ? std::string(dem) : std::string(ti_.name());
    std::free(dem);
    return full;
}

// The closure part of a demangled name, "{lambda(...)#N}", or empty: the name
// ends with a brace whose opening brace starts a lambda.
std::string_view ClosurePart(std::string_view full_) {
    static constexpr std::string_view kLambda = "{lambda(";
    if (full_.empty() || full_.back() != '}') return {};
    int depth = 0;
    for (std::size_t i = full_.size(); i-- > 0;) {
        if (full_[i] == '}') {
            ++depth;
        } else if (full_[i] == '{' && --depth == 0) {
            return full_.compare(i, kLambda.size(), kLambda) == 0 ? full_.substr(i) : std::string_view();
        }
    }
    return {};
}

// The answers of IsClosureType, per type: a type's name does not change.
struct ClosureTypes {
    HostMutex mtx;
    std::unordered_map<std::type_index, bool> known TRTE_GUARDED_BY(mtx);
};

ClosureTypes& Closures() {
    static auto& c = *new ClosureTypes;  // lives as long as the process: tasks may outlast static clean-up
    return c;
}

}  // namespace

bool IsClosureType(const std::type_info& ti_) {
    ClosureTypes& c = Closures();
    {
        HostLock lk(c.mtx);
        if (const auto it = c.known.find(ti_); it != c.known.end()) return it->second;
    }
    // Demangling runs without the lock. Two threads may both work out the same type; they get the
    // same answer and emplace keeps the first.
    const bool res = !ClosurePart(Demangled(ti_)).empty();
    HostLock lk(c.mtx);
    c.known.emplace(ti_, res);
    return res;
}

std::string ClosureText(const std::type_info& ti_) {
    const std::string full = Demangled(ti_);
    const auto part = ClosurePart(full);
    return part.empty() ? FwTypeName(ti_) : std::string(part);
}

}  // namespace fwcallable_detail

// Uses the same two fields as operator==, so equal identities hash alike; one without a type
// starts from a fixed seed.
std::size_t FwIdentity::Hash() const {
    std::size_t h = type ? type->hash_code() : 0x9e3779b97f4a7c15ULL;
    h ^= std::hash<std::string>{}(bits) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

FwIdentity FwIdentity::OfName(std::string_view scope_, std::string_view name_) {
    std::string b(scope_);
    // The separator keeps scope and name apart: "ab" with "c" and "a" with "bc" would otherwise
    // give the same bytes.
    b.push_back('\0');
    b.append(name_);
    return FwIdentity{std::type_index(typeid(std::string)), std::move(b)};
}

namespace {

struct Registry {
    HostMutex mtx;
    // scope key -> attribute name -> entry
    std::map<std::string, std::map<std::string, FwCallableRegistry::Entry, std::less<>>, std::less<>> scopes
        TRTE_GUARDED_BY(mtx);
    std::vector<std::pair<FwIdentity, std::string>> names TRTE_GUARDED_BY(mtx);
};

Registry& Reg() {
    static auto& r = *new Registry();  // never destroyed: tasks may outlast static clean-up
    return r;
}

}  // namespace

// The prefixes keep a module and a class whose names have the same text in separate scopes.
std::string FwCallableRegistry::ScopeKey_(std::string_view module_) { return "m:" + std::string(module_); }
std::string FwCallableRegistry::ScopeKey_(const std::type_info& class_) { return std::string("c:") + class_.name(); }

bool FwCallableRegistry::Add_(std::string scope_, std::string name_, Entry e_, const FwIdentity& fnId_) {
    Registry& r = Reg();
    HostLock lk(r.mtx);
    auto& scope = r.scopes[scope_];
    // The first registration wins. A refused name leaves both tables as they were, because an
    // existing entry means the scope existed too.
    if (scope.find(name_) != scope.end()) return false;
    // Copies name_, since the next line moves it away.
    scope.emplace(name_, std::move(e_));
    r.names.emplace_back(fnId_, std::move(name_));
    return true;
}

bool FwCallableRegistry::IsModuleKnown(std::string_view module_) {
    Registry& r = Reg();
    HostLock lk(r.mtx);
    return r.scopes.find(ScopeKey_(module_)) != r.scopes.end();
}

namespace {
std::optional<FwCallableRegistry::Entry> Find(const std::string& scope_, std::string_view name_) {
    Registry& r = Reg();
    HostLock lk(r.mtx);
    auto s = r.scopes.find(scope_);
    if (s == r.scopes.end()) return std::nullopt;
    auto e = s->second.find(name_);
    if (e == s->second.end()) return std::nullopt;
    // Copied under the lock, so the caller can run the entry's invoker after the lock is released.
    return e->second;
}
}  // namespace

std::optional<FwCallableRegistry::Entry> FwCallableRegistry::FindModuleFunction(std::string_view module_,
                                                                                std::string_view name_) {
    return Find(ScopeKey_(module_), name_);
}

std::optional<FwCallableRegistry::Entry> FwCallableRegistry::FindClassFunction(const std::type_info& class_,
                                                                               std::string_view name_) {
    // Keyed by the exact type: a function registered for a base class is not found through a
    // derived one.
    return Find(ScopeKey_(class_), name_);
}

std::optional<std::string> FwCallableRegistry::NameOf(const FwIdentity& fnId_) {
    Registry& r = Reg();
    HostLock lk(r.mtx);
    // Linear, in order of registration: a function registered as "a" and later as "b" is reported
    // as "a".
    for (const auto& [id, name] : r.names) {
        if (id == fnId_) return name;
    }
    return std::nullopt;
}

}  // namespace trte
