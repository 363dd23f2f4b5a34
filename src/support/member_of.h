// The record and member types of a pointer to a data member, which the record
// readers' field binders (`json::set`, `ron::set`) take apart.
#pragma once

namespace mv {

template <class M>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using Record = R;
  using Type = T;
};

}  // namespace mv
