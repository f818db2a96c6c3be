#pragma once
// The variant enumerations of the experiment flags. Each member has a wire value; fromString
// answers the first member whose wire value equals the text exactly, or the enumeration's
// fallback member (also its flag's default) for any other text or no text.

#include <array>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace tess::app {

enum class WelcomePageVariant { control, singlePage };
enum class AnonymousLoginVariant { control, requireAuth };
enum class HomeEmptyStateVariantV2 { control, withUseCases, withoutUseCases };
enum class DefaultNoteTabVariant { control, transcript };
enum class NoteToolsOrderVariant { legacy, contextualV1, globalSorted };
enum class NoteLoadingInterstitialVariant { control, interstitial };
enum class LiveTranscriptProviderVariant { deepgram, soniox };

template <class E>
struct VariantMember {
  E value;
  std::string_view name;  // the member's name, as the exposure event reports it
  std::string_view wireValue;
};

// Specialised for every variant enumeration: its type name, its members in declaration order
// and its fallback member.
template <class E>
struct VariantTraits;

#define TESS_VARIANT_TRAITS(E, FALLBACK, N, ...)                              \
  template <>                                                                 \
  struct VariantTraits<E> {                                                   \
    static constexpr std::string_view typeName = #E;                          \
    static constexpr E fallback = E::FALLBACK;                                \
    static constexpr std::array<VariantMember<E>, N> members{{__VA_ARGS__}}; \
  };

TESS_VARIANT_TRAITS(WelcomePageVariant, control, 2, {WelcomePageVariant::control, "control", "control"},
                    {WelcomePageVariant::singlePage, "singlePage", "single_page"})
TESS_VARIANT_TRAITS(AnonymousLoginVariant, control, 2, {AnonymousLoginVariant::control, "control", "control"},
                    {AnonymousLoginVariant::requireAuth, "requireAuth", "require_auth"})
TESS_VARIANT_TRAITS(HomeEmptyStateVariantV2, control, 3, {HomeEmptyStateVariantV2::control, "control", "control"},
                    {HomeEmptyStateVariantV2::withUseCases, "withUseCases", "with_use_cases"},
                    {HomeEmptyStateVariantV2::withoutUseCases, "withoutUseCases", "without_use_cases"})
TESS_VARIANT_TRAITS(DefaultNoteTabVariant, control, 2, {DefaultNoteTabVariant::control, "control", "control"},
                    {DefaultNoteTabVariant::transcript, "transcript", "transcript"})
TESS_VARIANT_TRAITS(NoteToolsOrderVariant, legacy, 3, {NoteToolsOrderVariant::legacy, "legacy", "legacy"},
                    {NoteToolsOrderVariant::contextualV1, "contextualV1", "contextual_v1"},
                    {NoteToolsOrderVariant::globalSorted, "globalSorted", "global_sorted"})
TESS_VARIANT_TRAITS(NoteLoadingInterstitialVariant, interstitial, 2,
                    {NoteLoadingInterstitialVariant::control, "control", "control"},
                    {NoteLoadingInterstitialVariant::interstitial, "interstitial", "interstitial"})
TESS_VARIANT_TRAITS(LiveTranscriptProviderVariant, deepgram, 2,
                    {LiveTranscriptProviderVariant::deepgram, "deepgram", "deepgram"},
                    {LiveTranscriptProviderVariant::soniox, "soniox", "soniox"})

#undef TESS_VARIANT_TRAITS

template <class E>
concept VariantEnum = std::is_enum_v<E> && requires { VariantTraits<E>::members; };

template <VariantEnum E>
E variantFromString(std::optional<std::string_view> text) {
  if (text) {
    for (const auto& m : VariantTraits<E>::members) {
      if (m.wireValue == *text) return m.value;
    }
  }
  return VariantTraits<E>::fallback;
}

template <VariantEnum E>
std::string_view variantWireValue(E value) {
  for (const auto& m : VariantTraits<E>::members) {
    if (m.value == value) return m.wireValue;
  }
  return VariantTraits<E>::members[0].wireValue;
}

// "TypeName.member", the form an exposure event carries (e.g. "AnonymousLoginVariant.requireAuth").
template <VariantEnum E>
std::string variantResponseText(E value) {
  for (const auto& m : VariantTraits<E>::members) {
    if (m.value == value) return std::string(VariantTraits<E>::typeName) + "." + std::string(m.name);
  }
  return std::string(VariantTraits<E>::typeName);
}

}  // namespace tess::app
