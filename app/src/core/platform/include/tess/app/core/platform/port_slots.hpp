/*
 * Reflects over plain structs at compile time, since the language gives no list of a struct's
 * members. The member count is found by trying ever longer brace initialisers, a structured
 * binding of that width yields a pointer to each member, and the compiler's own spelling of such a
 * pointer yields the member's name. emptySlots joins these with a run-time test of each value,
 * while absentSlots needs only the type and no record. missingEntries stands apart and does the
 * same kind of check for a map by its keys. The functions keep no state between calls, and names
 * come back in declaration order.
 */
#pragma once
// The slots of a port record (a plain struct of callbacks and services that a feature acts
// through), walked without listing them by hand: the wiring test reads each record as the running
// app fills it and names every slot left empty, so that a slot added later is checked too.
//
// A record is a struct with public members only and no constructor of its own (an aggregate),
// of at most 64 members. A slot is a `std::function` or a `std::shared_ptr` member; a slot the
// platform has no such thing for is declared `AbsentOnThisPlatform<Signature>` and is not reported.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// Between these two, a record built with designated initialisers that leaves a member out does
// not compile: the app's builders of its port records name every slot, so that a slot added to a
// record is bound where the record is built (a slot is never left to an empty default).
#define TESS_EVERY_SLOT_NAMED_BEGIN \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic error \"-Wmissing-field-initializers\"")
// Restores the diagnostic settings saved by the push in the opening macro, so the two must be used
// in pairs. Without this one the error would stay in force for the rest of the translation unit,
// including headers included afterwards.
#define TESS_EVERY_SLOT_NAMED_END _Pragma("GCC diagnostic pop")

namespace tess::app {

// A callback slot that stays empty in this system because the device it stands for has no such
// thing; the comment at its declaration says what the user loses. Behaves as a std::function.
template <class Signature>
class AbsentOnThisPlatform : public std::function<Signature> {
 public:
  using std::function<Signature>::function;
  using std::function<Signature>::operator=;
  // Inheriting constructors does not bring in the default constructor, and a record that leaves
  // this slot alone needs one. It leaves the underlying std::function empty.
  AbsentOnThisPlatform() = default;
};

namespace port_slots {

struct AnyField {
  // T is deduced from the member being initialised, for example std::function<void()> or
  // std::shared_ptr<X>. The operator has no body because the compiler needs just its signature to
  // decide whether an initialisation is well formed. It is const so that it can be called on const
  // objects as well.
  template <class T>
  operator T&() const;
};

// Tells whether T can be brace-initialised with as many values as there are indices in the
// sequence. An aggregate accepts fewer values than it has members, the rest being initialised by
// default, but rejects more. For three slots the answer is therefore true for 1, 2 and 3 values
// and false for 4.
template <class T, std::size_t... I>
constexpr bool bracesTake(std::index_sequence<I...>) {
  // The comma expression drops the index and leaves one AnyField per index, so the pack expands to
  // the wanted number of initialisers. Because the expression depends on template parameters, an
  // initialisation that does not compile makes the requires expression false instead of stopping
  // the build.
  return requires { T{(void(I), AnyField{})...}; };
}

// The number of members of an aggregate.
template <class T, std::size_t N = 0>
constexpr std::size_t fieldCount() {
  // Bounds the recursion. A struct with more than 64 members ends here with 65, whatever its real
  // size, and memberPointers turns that value into a readable compile error.
  if constexpr (N > 64) {
    // Returning 65 rather than 64 keeps a struct that is too large distinct from one of exactly 64
    // members, which ends in the next branch and is supported.
    return N;
  } else if constexpr (!bracesTake<T>(std::make_index_sequence<N + 1>{})) {
    // N values were accepted on the way here and N + 1 are refused, so N is the count. A struct
    // with no members refuses even one value and gives 0.
    return N;
  } else {
    // One more value still fits, so the search goes on from N + 1. For three members the
    // instantiations run through N = 0, 1, 2 and 3, and the last one returns 3. The if constexpr
    // chain matters here: a plain if would instantiate this call without end.
    return fieldCount<T, N + 1>();
  }
}

// Pointers to each member of `record`, in declaration order.
template <class T>
constexpr auto memberPointers(const T& record) {
  // The count must be a constant because it selects a branch at compile time. The branches have to
  // be written out one by one, as each structured binding here spells its names in the source and
  // their number must equal the number of members exactly.
  constexpr std::size_t N = fieldCount<T>();
  // Just the branch that matches N is instantiated for a given T. The others are discarded, which
  // is necessary because their bindings have the wrong number of names for T and would not
  // compile.
  if constexpr (N == 1) {
    // Binding by reference makes the names refer to the members of the caller's record. With a
    // plain auto they would refer to a local copy, and the returned pointers would dangle as soon
    // as the function ended.
    const auto& [m0] = record;
    return std::make_tuple(&m0);
  } else if constexpr (N == 2) {
    const auto& [m0, m1] = record;
    return std::make_tuple(&m0, &m1);
  } else if constexpr (N == 3) {
    const auto& [m0, m1, m2] = record;
    return std::make_tuple(&m0, &m1, &m2);
  } else if constexpr (N == 4) {
    const auto& [m0, m1, m2, m3] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3);
  } else if constexpr (N == 5) {
    // The pattern is the same at every width: the names bound are m0 up to m(N-1), and the tuple
    // lists their addresses in the same order. Here N is 5, so the names end at m4 and the valid
    // tuple indices are 0 to 4.
    const auto& [m0, m1, m2, m3, m4] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4);
  } else if constexpr (N == 6) {
    const auto& [m0, m1, m2, m3, m4, m5] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5);
  } else if constexpr (N == 7) {
    const auto& [m0, m1, m2, m3, m4, m5, m6] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6);
  } else if constexpr (N == 8) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7);
  } else if constexpr (N == 9) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8);
  } else if constexpr (N == 10) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9);
  } else if constexpr (N == 11) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10);
  } else if constexpr (N == 12) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11);
  } else if constexpr (N == 13) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12);
  } else if constexpr (N == 14) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13);
  } else if constexpr (N == 15) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14);
  } else if constexpr (N == 16) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15);
  } else if constexpr (N == 17) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16);
  } else if constexpr (N == 18) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17);
  } else if constexpr (N == 19) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18);
  } else if constexpr (N == 20) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19);
  } else if constexpr (N == 21) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20);
  } else if constexpr (N == 22) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21);
  } else if constexpr (N == 23) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22);
  } else if constexpr (N == 24) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23);
  } else if constexpr (N == 25) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24);
  } else if constexpr (N == 26) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25);
  } else if constexpr (N == 27) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25, &m26);
  } else if constexpr (N == 28) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25, &m26, &m27);
  } else if constexpr (N == 29) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25, &m26, &m27, &m28);
  } else if constexpr (N == 30) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25, &m26, &m27, &m28, &m29);
  } else if constexpr (N == 31) {
    // Members of different kinds can stand side by side, because each tuple element keeps its own
    // pointer type. That type is what lets the later checks tell a callback from a shared pointer
    // or an ordinary value without looking at the record.
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25, &m26, &m27, &m28, &m29, &m30);
  } else if constexpr (N == 32) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25, &m26, &m27, &m28, &m29, &m30, &m31);
  } else if constexpr (N == 33) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25, &m26, &m27, &m28, &m29, &m30, &m31, &m32);
  } else if constexpr (N == 34) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25, &m26, &m27, &m28, &m29, &m30, &m31, &m32, &m33);
  } else if constexpr (N == 35) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25, &m26, &m27, &m28, &m29, &m30, &m31, &m32, &m33, &m34);
  } else if constexpr (N == 36) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25, &m26, &m27, &m28, &m29, &m30, &m31, &m32, &m33, &m34, &m35);
  } else if constexpr (N == 37) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35, m36] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25, &m26, &m27, &m28, &m29, &m30, &m31, &m32, &m33, &m34, &m35, &m36);
  } else if constexpr (N == 38) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35, m36, m37] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25, &m26, &m27, &m28, &m29, &m30, &m31, &m32, &m33, &m34, &m35, &m36, &m37);
  } else if constexpr (N == 39) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35, m36, m37, m38] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25, &m26, &m27, &m28, &m29, &m30, &m31, &m32, &m33, &m34, &m35, &m36, &m37, &m38);
  } else if constexpr (N == 40) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35, m36, m37, m38, m39] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25, &m26, &m27, &m28, &m29, &m30, &m31, &m32, &m33, &m34, &m35, &m36, &m37, &m38, &m39);
  } else if constexpr (N == 41) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35, m36, m37, m38, m39, m40] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25, &m26, &m27, &m28, &m29, &m30, &m31, &m32, &m33, &m34, &m35, &m36, &m37, &m38, &m39, &m40);
  } else if constexpr (N == 42) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35, m36, m37, m38, m39, m40, m41] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25, &m26, &m27, &m28, &m29, &m30, &m31, &m32, &m33, &m34, &m35, &m36, &m37, &m38, &m39, &m40, &m41);
  } else if constexpr (N == 43) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25, &m26, &m27, &m28, &m29, &m30, &m31, &m32, &m33, &m34, &m35, &m36, &m37, &m38, &m39, &m40, &m41, &m42);
  } else if constexpr (N == 44) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25, &m26, &m27, &m28, &m29, &m30, &m31, &m32, &m33, &m34, &m35, &m36, &m37, &m38, &m39, &m40, &m41, &m42, &m43);
  } else if constexpr (N == 45) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25, &m26, &m27, &m28, &m29, &m30, &m31, &m32, &m33, &m34, &m35, &m36, &m37, &m38, &m39, &m40, &m41, &m42, &m43, &m44);
  } else if constexpr (N == 46) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44, m45] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25, &m26, &m27, &m28, &m29, &m30, &m31, &m32, &m33, &m34, &m35, &m36, &m37, &m38, &m39, &m40, &m41, &m42, &m43, &m44, &m45);
  } else if constexpr (N == 47) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44, m45, m46] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25, &m26, &m27, &m28, &m29, &m30, &m31, &m32, &m33, &m34, &m35, &m36, &m37, &m38, &m39, &m40, &m41, &m42, &m43, &m44, &m45, &m46);
  } else if constexpr (N == 48) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44, m45, m46, m47] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25, &m26, &m27, &m28, &m29, &m30, &m31, &m32, &m33, &m34, &m35, &m36, &m37, &m38, &m39, &m40, &m41, &m42, &m43, &m44, &m45, &m46, &m47);
  } else if constexpr (N == 49) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44, m45, m46, m47, m48] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25, &m26, &m27, &m28, &m29, &m30, &m31, &m32, &m33, &m34, &m35, &m36, &m37, &m38, &m39, &m40, &m41, &m42, &m43, &m44, &m45, &m46, &m47, &m48);
  } else if constexpr (N == 50) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44, m45, m46, m47, m48, m49] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25, &m26, &m27, &m28, &m29, &m30, &m31, &m32, &m33, &m34, &m35, &m36, &m37, &m38, &m39, &m40, &m41, &m42, &m43, &m44, &m45, &m46, &m47, &m48, &m49);
  } else if constexpr (N == 51) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44, m45, m46, m47, m48, m49, m50] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25, &m26, &m27, &m28, &m29, &m30, &m31, &m32, &m33, &m34, &m35, &m36, &m37, &m38, &m39, &m40, &m41, &m42, &m43, &m44, &m45, &m46, &m47, &m48, &m49, &m50);
  } else if constexpr (N == 52) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44, m45, m46, m47, m48, m49, m50, m51] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25, &m26, &m27, &m28, &m29, &m30, &m31, &m32, &m33, &m34, &m35, &m36, &m37, &m38, &m39, &m40, &m41, &m42, &m43, &m44, &m45, &m46, &m47, &m48, &m49, &m50, &m51);
  } else if constexpr (N == 53) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44, m45, m46, m47, m48, m49, m50, m51, m52] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25, &m26, &m27, &m28, &m29, &m30, &m31, &m32, &m33, &m34, &m35, &m36, &m37, &m38, &m39, &m40, &m41, &m42, &m43, &m44, &m45, &m46, &m47, &m48, &m49, &m50, &m51, &m52);
  } else if constexpr (N == 54) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44, m45, m46, m47, m48, m49, m50, m51, m52, m53] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25, &m26, &m27, &m28, &m29, &m30, &m31, &m32, &m33, &m34, &m35, &m36, &m37, &m38, &m39, &m40, &m41, &m42, &m43, &m44, &m45, &m46, &m47, &m48, &m49, &m50, &m51, &m52, &m53);
  } else if constexpr (N == 55) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44, m45, m46, m47, m48, m49, m50, m51, m52, m53, m54] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25, &m26, &m27, &m28, &m29, &m30, &m31, &m32, &m33, &m34, &m35, &m36, &m37, &m38, &m39, &m40, &m41, &m42, &m43, &m44, &m45, &m46, &m47, &m48, &m49, &m50, &m51, &m52, &m53, &m54);
  } else if constexpr (N == 56) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44, m45, m46, m47, m48, m49, m50, m51, m52, m53, m54, m55] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25, &m26, &m27, &m28, &m29, &m30, &m31, &m32, &m33, &m34, &m35, &m36, &m37, &m38, &m39, &m40, &m41, &m42, &m43, &m44, &m45, &m46, &m47, &m48, &m49, &m50, &m51, &m52, &m53, &m54, &m55);
  } else if constexpr (N == 57) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44, m45, m46, m47, m48, m49, m50, m51, m52, m53, m54, m55, m56] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25, &m26, &m27, &m28, &m29, &m30, &m31, &m32, &m33, &m34, &m35, &m36, &m37, &m38, &m39, &m40, &m41, &m42, &m43, &m44, &m45, &m46, &m47, &m48, &m49, &m50, &m51, &m52, &m53, &m54, &m55, &m56);
  } else if constexpr (N == 58) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44, m45, m46, m47, m48, m49, m50, m51, m52, m53, m54, m55, m56, m57] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25, &m26, &m27, &m28, &m29, &m30, &m31, &m32, &m33, &m34, &m35, &m36, &m37, &m38, &m39, &m40, &m41, &m42, &m43, &m44, &m45, &m46, &m47, &m48, &m49, &m50, &m51, &m52, &m53, &m54, &m55, &m56, &m57);
  } else if constexpr (N == 59) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44, m45, m46, m47, m48, m49, m50, m51, m52, m53, m54, m55, m56, m57, m58] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25, &m26, &m27, &m28, &m29, &m30, &m31, &m32, &m33, &m34, &m35, &m36, &m37, &m38, &m39, &m40, &m41, &m42, &m43, &m44, &m45, &m46, &m47, &m48, &m49, &m50, &m51, &m52, &m53, &m54, &m55, &m56, &m57, &m58);
  } else if constexpr (N == 60) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44, m45, m46, m47, m48, m49, m50, m51, m52, m53, m54, m55, m56, m57, m58, m59] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25, &m26, &m27, &m28, &m29, &m30, &m31, &m32, &m33, &m34, &m35, &m36, &m37, &m38, &m39, &m40, &m41, &m42, &m43, &m44, &m45, &m46, &m47, &m48, &m49, &m50, &m51, &m52, &m53, &m54, &m55, &m56, &m57, &m58, &m59);
  } else if constexpr (N == 61) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44, m45, m46, m47, m48, m49, m50, m51, m52, m53, m54, m55, m56, m57, m58, m59, m60] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25, &m26, &m27, &m28, &m29, &m30, &m31, &m32, &m33, &m34, &m35, &m36, &m37, &m38, &m39, &m40, &m41, &m42, &m43, &m44, &m45, &m46, &m47, &m48, &m49, &m50, &m51, &m52, &m53, &m54, &m55, &m56, &m57, &m58, &m59, &m60);
  } else if constexpr (N == 62) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44, m45, m46, m47, m48, m49, m50, m51, m52, m53, m54, m55, m56, m57, m58, m59, m60, m61] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25, &m26, &m27, &m28, &m29, &m30, &m31, &m32, &m33, &m34, &m35, &m36, &m37, &m38, &m39, &m40, &m41, &m42, &m43, &m44, &m45, &m46, &m47, &m48, &m49, &m50, &m51, &m52, &m53, &m54, &m55, &m56, &m57, &m58, &m59, &m60, &m61);
  } else if constexpr (N == 63) {
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44, m45, m46, m47, m48, m49, m50, m51, m52, m53, m54, m55, m56, m57, m58, m59, m60, m61, m62] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25, &m26, &m27, &m28, &m29, &m30, &m31, &m32, &m33, &m34, &m35, &m36, &m37, &m38, &m39, &m40, &m41, &m42, &m43, &m44, &m45, &m46, &m47, &m48, &m49, &m50, &m51, &m52, &m53, &m54, &m55, &m56, &m57, &m58, &m59, &m60, &m61, &m62);
  } else if constexpr (N == 64) {
    // The widest supported record. Raising the limit means adding wider branches after this one
    // and changing the bound of 64 in fieldCount and in the assertion below together; otherwise
    // the count still stops at 65 or the new width has no branch.
    const auto& [m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26, m27, m28, m29, m30, m31, m32, m33, m34, m35, m36, m37, m38, m39, m40, m41, m42, m43, m44, m45, m46, m47, m48, m49, m50, m51, m52, m53, m54, m55, m56, m57, m58, m59, m60, m61, m62, m63] = record;
    return std::make_tuple(&m0, &m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10, &m11, &m12, &m13, &m14, &m15, &m16, &m17, &m18, &m19, &m20, &m21, &m22, &m23, &m24, &m25, &m26, &m27, &m28, &m29, &m30, &m31, &m32, &m33, &m34, &m35, &m36, &m37, &m38, &m39, &m40, &m41, &m42, &m43, &m44, &m45, &m46, &m47, &m48, &m49, &m50, &m51, &m52, &m53, &m54, &m55, &m56, &m57, &m58, &m59, &m60, &m61, &m62, &m63);
  } else {
    // Two counts get this far: 0, for a struct without members, and 65, for one that is too large.
    // The condition depends on T, so it is checked only when this branch is instantiated; it holds
    // for 0 and stops the build for 65.
    static_assert(N <= 64, "a port record of more than 64 slots");
    // For a struct without members the empty tuple is the true answer: the index sequences made
    // from a count of 0 are empty too, so nothing is read from it.
    return std::tuple<>();
  }
}

// Declared, never defined: only the addresses of its members are taken, at compile time.
template <class T>
extern const T fakeRecord;

// Carries a pointer value in the function's own template argument, so that the compiler writes it
// out as part of the function's signature. The parameter's name is part of that text and fieldName
// searches for it, so renaming Pointer here without changing the search would turn every name into
// "?".
template <auto Pointer>
consteval std::string_view spelledPointer() {
  // This is a compiler extension, not standard C++: a static string with the full signature and
  // the template arguments. As it has static storage, the view returned, and the parts later cut
  // from it, stay valid.
  return __PRETTY_FUNCTION__;
}

// The name of member I of T, read from how the compiler spells a pointer to it
// ("… = (& fakeRecord<T>.T::name)").
template <class T, std::size_t I>
consteval std::string_view fieldName() {
  // The pointer has to be a constant expression to serve as a template argument. That works
  // because fakeRecord is a variable with static storage: the address of one of its members is
  // known at compile time even though the object's contents are not. A pointer into an ordinary
  // local record could not be used here.
  constexpr auto pointer = std::get<I>(memberPointers(fakeRecord<T>));
  // For a record Rec with a member open, the text holds a part such as "Pointer = (&
  // fakeRecord<Rec>.Rec::open)", with the signature before it and possibly more text behind it.
  // The steps below narrow the view to "open" without copying characters.
  std::string_view text = spelledPointer<pointer>();
  // Skips the signature in front of the argument, which contains names, "::" and parentheses of
  // its own.
  const std::size_t start = text.find("Pointer = ");
  // A spelling that lacks the expected marks gives "?" as the name. The slot is then still
  // reported by the callers, only without a usable name, so the number of entries stays right.
  if (start == std::string_view::npos) return "?";
  // This cut must come before the search for ')'. The signature already contains the pair of
  // parentheses of spelledPointer(), and the search would otherwise stop there, in front of the
  // argument.
  text = text.substr(start);
  // The first ')' after the marker closes the spelled pointer, so whatever the compiler prints
  // after it, such as type aliases, cannot be taken for part of the name.
  const std::size_t close = text.find(')');
  if (close == std::string_view::npos) return "?";
  text = text.substr(0, close);
  // Both searches run from the end, since the record's type may itself contain "::" from its
  // namespaces. Only the last separator stands directly before the member's name.
  const std::size_t colons = text.rfind("::");
  const std::size_t dot = text.rfind('.');
  // Takes whichever separator comes last. In "fakeRecord<app::Rec>.app::Rec::open" the last "::"
  // lies behind the dot, so the cut is two characters after it. In "fakeRecord<app::Rec>.open" the
  // last "::" lies before the dot, so the cut is one character after the dot. Both give "open".
  // With neither separator the cut is 0 and the text is kept whole.
  const std::size_t cut = colons != std::string_view::npos && (dot == std::string_view::npos || colons > dot) ? colons + 2
                          : dot != std::string_view::npos                                                   ? dot + 1
                                                                                                             : 0;
  // The view still points into the static signature string and is not null-terminated at the end
  // of the name. Callers build a std::string from it, which respects its length.
  return text.substr(cut);
}

// These traits match a type exactly, through partial specialisation. A const-qualified type or a
// class derived from std::function falls to the primary template and gives false, so callers must
// strip const first.
template <class>
struct IsFunction : std::false_type {};
// Matches a std::function of any signature. AbsentOnThisPlatform derives from std::function but is
// a different type, so it does not match here and needs the trait of its own below.
template <class S>
struct IsFunction<std::function<S>> : std::true_type {};
// Recognises shared pointers only. A raw pointer, a std::unique_ptr or a std::weak_ptr member
// gives false and is therefore not treated as a slot.
template <class>
struct IsShared : std::false_type {};
template <class P>
struct IsShared<std::shared_ptr<P>> : std::true_type {};
// Tells a slot that is meant to stay empty from one that was forgotten. The difference lies in the
// declared type alone, so it can be read without a record, which is what collectAbsent does.
template <class>
struct IsAbsent : std::false_type {};
template <class S>
struct IsAbsent<AbsentOnThisPlatform<S>> : std::true_type {};

// Decides by the member's declared type whether being empty counts as a gap. F is deduced from a
// const reference, so it carries no const and the exact matches of the traits work on it directly.
template <class F>
bool emptySlot(const F& field) {
  // An absent slot is never reported here, whether or not a callback has been put in it.
  if constexpr (IsAbsent<F>::value) {
    return false;
  } else if constexpr (IsFunction<F>::value || IsShared<F>::value) {
    // Both types convert to bool explicitly: a std::function is false without a target and a
    // std::shared_ptr is false when it holds null. This checks that something is bound, not that
    // calling it works.
    return !field;
  } else {
    // Members of other types are plain data to this check. A false bool, an empty string or a null
    // raw pointer is not reported.
    return false;
  }
}

// Tests each member of one record and appends the names of the empty ones. The index sequence must
// run from 0 to the member count less one; a shorter one would leave the last members unchecked,
// and a longer one would not compile.
template <class T, std::size_t... I>
void collect(const T& record, std::vector<std::string>& out, std::index_sequence<I...>) {
  // The pointers refer into the caller's record, which outlives this call, so they are valid while
  // the fold below runs. The fold uses the comma operator, which works from left to right and so
  // keeps declaration order. Both arms of its conditional are void because one of them only
  // appends and the other does nothing.
  const auto pointers = memberPointers(record);
  ((emptySlot(*std::get<I>(pointers)) ? void(out.emplace_back(fieldName<T, I>())) : void()), ...);
}

// Finds absent slots from types alone. The call to memberPointers stands inside decltype and is
// not run, so no record has to exist. Each tuple element is a pointer to a const member, for
// example const AbsentOnThisPlatform<void()>*; the pointer is removed first and the const after
// it, because IsAbsent matches only the bare type. In the other order the const would remain and
// no slot would be found.
template <class T, std::size_t... I>
void collectAbsent(std::vector<std::string>& out, std::index_sequence<I...>) {
  using Pointers = decltype(memberPointers(std::declval<const T&>()));
  ((IsAbsent<std::remove_cvref_t<std::remove_pointer_t<std::tuple_element_t<I, Pointers>>>>::value
        ? void(out.emplace_back(fieldName<T, I>()))
        : void()),
   ...);
}

}  // namespace port_slots

// The names of the slots of `record` that are empty (slots absent on this platform left out).
template <class T>
std::vector<std::string> emptySlots(const T& record) {
  // Counting by brace initialisation is meaningful only for aggregates. With a constructor of its
  // own, a type would have its constructor's parameters tried instead of its members, so it is
  // refused here with a clear message.
  static_assert(std::is_aggregate_v<T>, "a port record is a plain struct of slots");
  // Stays empty when nothing is missing, so a caller can compare the result with an empty list and
  // print the names when they differ.
  std::vector<std::string> out;
  // Turns the count into the indices 0 to count - 1 that collect expands over. For a record with a
  // bound callback, a null shared pointer and an absent slot, the indices are 0, 1 and 2 and the
  // result holds just the name of the second member.
  port_slots::collect(record, out, std::make_index_sequence<port_slots::fieldCount<T>()>{});
  return out;
}

// The names of the slots of T declared absent on this platform.
template <class T>
std::vector<std::string> absentSlots() {
  // The result depends on T alone, so each call for the same T gives the same list, in declaration
  // order, however a particular record is filled.
  std::vector<std::string> out;
  // T has to be given explicitly, as no argument carries it, while the indices are deduced from
  // the sequence. A struct without members gives an empty sequence and so an empty list.
  port_slots::collectAbsent<T>(out, std::make_index_sequence<port_slots::fieldCount<T>()>{});
  return out;
}

// The keys of a map of callbacks (a host's sheets by name) that are missing or empty.
template <class K, class F>
std::vector<std::string> missingEntries(const std::map<K, F>& entries, const std::vector<K>& wanted) {
  // Names are gathered as strings whatever the key type, so K must be one from which a std::string
  // can be constructed.
  std::vector<std::string> out;
  // Walks the wanted keys and not the map, so the result follows their order and a key wanted
  // twice is reported twice. Keys present in the map but not wanted are ignored, and an empty
  // wanted list gives an empty result.
  for (const K& key : wanted) {
    // The map is const and is only searched; indexing it with [] would need to insert an empty
    // entry for a missing key.
    auto it = entries.find(key);
    // The end test must come first, because the iterator may be dereferenced only when the key was
    // found. With a bound entry for "a", an empty one for "b" and wanted keys "a", "b" and "c",
    // the result is "b" and "c": a missing key and an empty callback are reported alike.
    if (it == entries.end() || !it->second) out.emplace_back(key);
  }
  return out;
}

}  // namespace tess::app
