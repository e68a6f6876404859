// The listening-room messages of the page: the transport snapshot and what
// the binding makes of it.
#include <string>

#include "base/json.h"
#include "fuzz_check.h"
#include "policy/native_room_binding.h"
#include "policy/native_room_transport.h"

using namespace harmonova;

// Parses a message, builds a snapshot from it and checks that the snapshot recognises its owner
// and its source. A binding then accepts the snapshot, and if that acquires a room, the known
// commands are requested and checked for ownership. Input refused at the parse or snapshot step
// ends the run normally.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<Json> message = parseJson(fuzz::text(data, size), 64);
  if (!message) return 0;
  const std::optional<NativeRoomTransport> snapshot = NativeRoomTransport::make(*message);
  if (!snapshot) return 0;
  fuzz::check(NativeRoomTransport::make(*message) == snapshot, "reading a snapshot is deterministic");
  fuzz::check(snapshot->matches(snapshot->owner()), "a snapshot matches its own owner");
  fuzz::check(snapshot->matches(*message), "a snapshot matches the message it came from");

  // Created anew for each input, so no binding state carries over from an earlier one.
  NativeRoomBinding binding;
  const std::optional<NativeRoomBinding::Change> change =
      binding.accept(*snapshot, "0123abcd-4567-89ef-0123-456789abcdef", 1);
  if (change == NativeRoomBinding::Change::acquired) {
    fuzz::check(binding.current() != nullptr, "an acquired room is current");
    for (const std::string& name : NativeRoomTransport::commands()) {
      const auto command = binding.command(name, 1.0, 10.0, "fedcba98-7654-4321-8fed-cba987654321");
      // A command may be withheld, so an empty result passes.
      if (command) fuzz::check(binding.owns(*command, 10.0), "a fresh command is owned");
    }
  }
  return 0;
}
