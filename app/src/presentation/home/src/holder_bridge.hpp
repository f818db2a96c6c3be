#pragma once
// Puts a list holder of the notes feature (its own listener, its own build) behind a notifier.
#include <exception>
#include <memory>

#include <tess/state/ref.hpp>

#include "tess/app/features/notes/repositories/notes_repository.hpp"

namespace tess::app {

// Makes `holder` anew from the watched repository and builds it; returns its first state. A
// repository that cannot be made is the error state. Later changes go to `publish`, except those
// during the build (the caller returns the state) and those of a holder since replaced.
template <class Holder, class Make, class Publish>
typename Holder::State rebuildHolder(std::unique_ptr<Holder>& holder, bool& building, Ref& ref, Make make, Publish publish) {
  holder.reset();
  std::shared_ptr<const NotesRepository> repo;
  try {
    repo = ref.watch(notesRepositoryProvider);
  } catch (...) {
    typename Holder::State failed;
    failed.error = std::current_exception();
    return failed;
  }
  holder = make(std::move(repo));
  Holder* raw = holder.get();
  holder->onChange([&holder, &building, raw, publish](const typename Holder::State& s) {
    if (building || holder.get() != raw) return;
    publish(s);
  });
  building = true;
  holder->build();
  building = false;
  return holder->state();
}

}  // namespace tess::app
