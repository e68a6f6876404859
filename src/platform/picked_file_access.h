// PickedFileAccess: what reading a file the user chose in the document picker
// takes. A picked file may lie outside what the process may read on its own, so
// access is opened for it around the read (and closed again after), and the
// read is coordinated with whoever else works on that file, which hands the
// reader the path to read (possibly another one than the picked path).
//
//   const bool granted = access.startAccessing(picked);
//   std::exception_ptr error = access.coordinateReading(picked, [&](const std::filesystem::path& readable) {
//     copy(readable);
//   });
//   if (granted) access.stopAccessing(picked);
//
// Blocking; any thread (the import runs it on a worker). Thread-safe.
//
// On Linux the process reads with its user's rights: access is always granted
// and closing it does nothing, and the coordination is the read itself, handed
// the picked path unchanged.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>

namespace harmonova {

class PickedFileAccess {
 public:
  virtual ~PickedFileAccess() = default;

  // startAccessing()
  //
  // Opens access to `file`; false when none was granted (the read may still
  // work). Every true is matched by one stopAccessing() of the same file.
  [[nodiscard]] virtual bool startAccessing(const std::filesystem::path& file) = 0;
  virtual void stopAccessing(const std::filesystem::path& file) = 0;

  // coordinateReading()
  //
  // Calls `read` at most once, inside this call, on this thread, with the
  // path to read; an exception from `read` passes through. Returns the
  // coordination's own error, or null. Both may happen: `read` ran and the
  // coordination failed afterwards. Neither may happen too: then `read` never
  // ran and there is no error.
  [[nodiscard]] virtual std::exception_ptr coordinateReading(
      const std::filesystem::path& file, const std::function<void(const std::filesystem::path&)>& read) = 0;
};

}  // namespace harmonova
