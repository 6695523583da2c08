// Region locks, by the kind the file's file system turns out to have.
#include "support/files/file_locks.h"

#include "support/files/dos_file.h"

namespace zeltrak {

std::uint16_t lockRegion(DosFile& f, std::uint32_t start, std::uint32_t length) {
  using Kind = DosFile::LockKind;
  if (!f.isOpen()) return dos::kInvalidHandle;
  Platform& os = platform();
  // A lock taken or held elsewhere shows the kind works here.
  const auto works = [](std::uint16_t code) {
    return code == dos::kOk || code == dos::kLockViolation;
  };
  switch (f.lockKind_) {
    case Kind::kOpenFile:
      return os.lock(f.fd_, start, length);
    case Kind::kProcess:
      return os.lockProcess(f.fd_, start, length);
    case Kind::kNone:
      return dos::kInvalidFunction;
    case Kind::kUnknown:
      break;
  }
  std::uint16_t code = os.lock(f.fd_, start, length);
  if (works(code)) f.lockKind_ = Kind::kOpenFile;
  if (code != dos::kInvalidFunction) return code;
  code = os.lockProcess(f.fd_, start, length);
  if (works(code)) f.lockKind_ = Kind::kProcess;
  if (code == dos::kInvalidFunction) f.lockKind_ = Kind::kNone;
  return code;
}

std::uint16_t unlockRegion(DosFile& f, std::uint32_t start, std::uint32_t length) {
  using Kind = DosFile::LockKind;
  if (!f.isOpen()) return dos::kInvalidHandle;
  switch (f.lockKind_) {
    case Kind::kProcess:
      return platform().unlockProcess(f.fd_, start, length);
    case Kind::kNone:
      return dos::kOk;  // nothing was ever held
    case Kind::kOpenFile:
    case Kind::kUnknown:
      break;
  }
  const std::uint16_t code = platform().unlock(f.fd_, start, length);
  return code == dos::kInvalidFunction ? dos::kOk : code;
}

std::uint16_t lockRegionWait(DosFile& f, std::uint32_t start, std::uint32_t length) {
  std::uint16_t code = dos::kLockViolation;
  for (int tries = fileRetryCount; tries > 0 && code == dos::kLockViolation; --tries) {
    code = lockRegion(f, start, length);
    if (code == dos::kLockViolation) waitMs(lockRetryDelayMs);
  }
  return code;
}

}  // namespace zeltrak
