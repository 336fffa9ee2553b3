/*
 * Cleans up framework objects and what containers hold, choosing the treatment from the argument's
 * type at compile time. Without a position the whole target goes through DeleteWhole_; with a key
 * or position a single map entry or a run of list items goes through DeleteKeyed_ or
 * DeletePositional_. Each item found leads back into Delete, so nested containers and pointers are
 * followed until an AOBase is reached, whose CleanUp does the work. Bad keys and positions are
 * reported through ReportVFE with the container unchanged, while an exception from a clean-up
 * passes on to the caller.
 */
#pragma once

// Internal: the item-deletion templates of AOCommon and AOBase. Included at the
// end of commontypes2.hpp only; include that header instead.

#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"

namespace trte {

template <class T>
void AOCommon::Delete(T&& anobject_) {
    using U = std::remove_cvref_t<T>;
    // Pointers are followed, not reset: a null one is ignored, and the caller's pointer still
    // holds its value afterwards.
    if constexpr (commontypes2_detail::PointerLike<U>) {
        if (!anobject_) return;
        Delete(*anobject_);
    } else if constexpr (commontypes2_detail::IsOptional<U>::value) {
        // The optional stays engaged; just the value inside is cleaned up.
        if (anobject_.has_value()) Delete(*anobject_);
    } else {
        DeleteWhole_(anobject_);
    }
}

// The order of the branches matters: lists and maps are tested before plain AOBase, so a container
// that is also a framework object has its items handled first and its own CleanUp run last. A
// const list or map skips the container branches, since it cannot be emptied.
template <class T>
void AOCommon::DeleteWhole_(T& obj_) {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, Value>) {
        // Numbers, booleans and texts are left as they are; clear() would turn them into 0, false
        // or an empty text.
        if (obj_.is_array() || obj_.is_object()) obj_.clear();
    } else if constexpr (commontypes2_detail::SeqOfObjectsByValue<U> && !std::is_const_v<T>) {
        static_assert(!std::is_base_of_v<AOBase, U>,
                      "Delete: a list that is itself a framework object cannot hold framework objects by value; "
                      "hold them by pointer");
        if (obj_.size() != 0) {
            // Detach the storage, not the items: each is cleaned up where it
            // lies, so no copy is made. A failed clean-up puts the items back
            // (those handled stay cleaned up); items added meanwhile are dropped.
            U detached(std::move(obj_));
            obj_.clear();
            try {
                for (auto& x : detached) Delete(x);
            } catch (...) {
                using std::swap;
                swap(obj_, detached);
                throw;
            }
        }
    } else if constexpr (commontypes2_detail::SeqLike<U> && !std::is_const_v<T>) {
        if (obj_.size() != 0) {
            // Walk a detached copy: the list keeps its emptied slots until the
            // walk is over, whatever the clean-ups do to it.
            std::vector<typename U::value_type> detached;
            detached.reserve(obj_.size());
            // The items are moved one by one instead of moving the whole list, so obj_ keeps its
            // size and its slots can take items back after a failure.
            for (auto& x : obj_) detached.push_back(std::move(x));
            std::size_t i = 0;
            try {
                for (; i < detached.size(); ++i) {
                    // The item lives in a local, so whatever it owns is released before the next
                    // item's turn.
                    auto item = std::move(detached[i]);
                    Delete(item);
                }
            } catch (...) {
                // The items not yet handled go back in place.
                if (obj_.size() == detached.size()) {
                    auto it = obj_.begin();
                    for (std::size_t j = 0; j < detached.size(); ++j, ++it)
                        if (j > i) *it = std::move(detached[j]);
                } else {
                    // The clean-ups resized the list, so old positions mean nothing and the
                    // unhandled items go to the end. The failed item i is not put back; i + 1 is
                    // at most detached.size(), as the throw came from inside the loop.
                    obj_.insert(obj_.end(),
                                std::make_move_iterator(detached.begin() + static_cast<std::ptrdiff_t>(i + 1)),
                                std::make_move_iterator(detached.end()));
                }
                throw;
            }
            obj_.clear();
        }
        if constexpr (std::is_base_of_v<AOBase, U>) static_cast<AOBase&>(obj_).CleanUp();
    } else if constexpr (commontypes2_detail::MapLike<U> && !std::is_const_v<T>) {
        if (obj_.begin() != obj_.end()) {
            // Node handles take entries out without copying them and give non-const access to the
            // key, which Delete needs.
            std::vector<typename U::node_type> detached;
            while (obj_.begin() != obj_.end()) detached.push_back(obj_.extract(obj_.begin()));
            try {
                // All keys are cleaned up before the first value.
                for (auto& nd : detached) Delete(nd.key());
                for (auto& nd : detached) Delete(nd.mapped());
            } catch (...) {
                // A map keeps all its entries when a clean-up fails.
                for (auto& nd : detached) obj_.insert(std::move(nd));
                throw;
            }
            // Drops entries that the clean-ups added while the map was detached.
            obj_.clear();
        }
        if constexpr (std::is_base_of_v<AOBase, U>) static_cast<AOBase&>(obj_).CleanUp();
    } else if constexpr (std::is_base_of_v<AOBase, U>) {
        // CleanUp is reached through a const object too, so passing a const reference does not
        // protect it.
        const_cast<AOBase&>(static_cast<const AOBase&>(obj_)).CleanUp();
    } else {
        // Anything else is left alone.
    }
}

template <class T, class P>
void AOCommon::Delete(T&& anobject_, P&& posFromOrKey_) {
    using U = std::remove_cvref_t<T>;
    using PU = std::remove_cvref_t<P>;
    if constexpr (commontypes2_detail::PointerLike<U>) {
        if (!anobject_) return;
        Delete(*anobject_, std::forward<P>(posFromOrKey_));
    } else if constexpr (std::is_same_v<PU, std::nullopt_t>) {
        // A nullopt position means no position: the whole target is deleted.
        Delete(anobject_);
    } else if constexpr (commontypes2_detail::MapLike<U>) {
        // The argument is converted to the map's own key type once, before the lookup.
        const typename U::key_type key(posFromOrKey_);
        DeleteKeyed_(anobject_, &key, false);
    } else if constexpr (commontypes2_detail::SeqLike<U>) {
        DeletePositional_(anobject_, DeletePos(posFromOrKey_), std::nullopt);
    } else {
        commontypes2_detail::ReportVFE(EFwErrorCode::VFE_00474);
    }
}

template <class T, class P, class Q>
void AOCommon::Delete(T&& anobject_, P&& posFromOrKey_, Q&& posTo_) {
    using U = std::remove_cvref_t<T>;
    using PU = std::remove_cvref_t<P>;
    using QU = std::remove_cvref_t<Q>;
    if constexpr (commontypes2_detail::PointerLike<U>) {
        if (!anobject_) return;
        Delete(*anobject_, std::forward<P>(posFromOrKey_), std::forward<Q>(posTo_));
    } else if constexpr (std::is_same_v<PU, std::nullopt_t>) {
        // An end without a start is ignored.
        Delete(anobject_);
    } else if constexpr (std::is_same_v<QU, std::nullopt_t>) {
        Delete(anobject_, std::forward<P>(posFromOrKey_));
    } else if constexpr (commontypes2_detail::MapLike<U>) {
        const typename U::key_type key(posFromOrKey_);
        DeleteKeyed_(anobject_, &key, true);
    } else if constexpr (commontypes2_detail::SeqLike<U>) {
        DeletePositional_(anobject_, DeletePos(posFromOrKey_), DeletePos(posTo_));
    } else {
        commontypes2_detail::ReportVFE(EFwErrorCode::VFE_00474);
    }
}

// The checks run in a fixed order: empty map, unknown key, then an end given for a map. An unknown
// key with an end is therefore reported as VFE_00477, not VFE_00478.
template <class T, class K>
void AOCommon::DeleteKeyed_(T& obj_, const K* key_, bool bHasEnd_) {
    if (obj_.begin() == obj_.end()) {
        commontypes2_detail::ReportVFE(EFwErrorCode::VFE_00476);
        return;
    }
    auto it = obj_.find(*key_);
    if (it == obj_.end()) {
        commontypes2_detail::ReportVFE(EFwErrorCode::VFE_00477);
        return;
    }
    if (bHasEnd_) {
        commontypes2_detail::ReportVFE(EFwErrorCode::VFE_00478);
        return;
    }
    // The entry leaves the map as a node: its value is deleted where it lies.
    auto nd = obj_.extract(it);
    // The value alone is cleaned up; the key just goes with the node. If this throws, the entry is
    // already out of the map.
    Delete(nd.mapped());
}

// Removes the items from start up to, but not including, end. Without to_ that is the one item at
// start. With n = 5, from 1 to 3 removes items 1 and 2.
template <class T>
void AOCommon::DeletePositional_(T& obj_, const DeletePos& from_, const std::optional<DeletePos>& to_) {
    const auto n = static_cast<std::int64_t>(obj_.size());
    // Must come first: the n - 1 used below needs at least one item.
    if (n == 0) {
        commontypes2_detail::ReportVFE(EFwErrorCode::VFE_00476);
        return;
    }
    std::int64_t start = 0;
    if (!from_.isInteger()) {
        if (!from_.isEmptyText()) {
            commontypes2_detail::ReportVFE(EFwErrorCode::VFE_00479);
            return;
        }
        // Empty text and any negative number both pick the last item as start.
        start = n - 1;
    } else {
        start = from_.value() < 0 ? n - 1 : from_.value();
    }
    if (start >= n) {
        commontypes2_detail::ReportVFE(EFwErrorCode::VFE_00481);
        return;
    }
    std::int64_t end = start + 1;
    if (to_.has_value()) {
        if (!to_->isInteger()) {
            if (!to_->isEmptyText()) {
                commontypes2_detail::ReportVFE(EFwErrorCode::VFE_00482);
                return;
            }
            // The end is exclusive, so empty text or a negative end stops before the last item: n
            // = 5 from 1 gives items 1, 2 and 3.
            end = n - 1;
        } else {
            end = to_->value() < 0 ? n - 1 : to_->value();
        }
        // An end equal to n is allowed and is how a range reaches the last item.
        if (end > n) {
            commontypes2_detail::ReportVFE(EFwErrorCode::VFE_00484);
            return;
        }
    }
    // Reversed bounds are accepted: 3 and 1 become 1 and 3. Both were checked against n, so the
    // swap keeps them in range.
    if (end < start) std::swap(start, end);
    using V = typename T::value_type;
    if constexpr (commontypes2_detail::HoldsObjectByValue<V>::value) {
        // Items held by value leave the list without a copy only by splicing.
        if constexpr (!std::is_base_of_v<AOBase, T> && requires(T & a, T & b) { a.splice(a.begin(), b, b.begin()); }) {
            // Every pass takes the item at start, not at i, because the rest moves up after each
            // removal. The spliced node keeps its address, so the object itself is never moved.
            for (std::int64_t i = start; i < end; ++i) {
                T one;
                one.splice(one.begin(), obj_, std::next(obj_.begin(), static_cast<std::ptrdiff_t>(start)));
                Delete(one.front());
            }
        } else {
            static_assert(commontypes2_detail::kAlwaysFalse<T>,
                          "Delete by position: framework objects held by value would be copied when the rest of "
                          "the list moves up; hold them by pointer or in a std::list");
        }
    } else {
        // The item leaves the list before its clean-up runs, so the clean-up no longer finds it
        // there.
        for (std::int64_t i = start; i < end; ++i) {
            auto it = std::next(obj_.begin(), static_cast<std::ptrdiff_t>(start));
            auto item = std::move(*it);
            obj_.erase(it);
            Delete(item);
        }
    }
}

template <class T>
void AOBase::Delete(T&& anobject_) {
    AOCommon::Delete(std::forward<T>(anobject_));
}
template <class T, class P>
void AOBase::Delete(T&& anobject_, P&& posFromOrKey_) {
    AOCommon::Delete(std::forward<T>(anobject_), std::forward<P>(posFromOrKey_));
}
template <class T, class P, class Q>
void AOBase::Delete(T&& anobject_, P&& posFromOrKey_, Q&& posTo_) {
    AOCommon::Delete(std::forward<T>(anobject_), std::forward<P>(posFromOrKey_), std::forward<Q>(posTo_));
}

}  // namespace trte
