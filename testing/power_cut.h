// The states a power cut can leave, built from the files as they were and the
// fault platform's record of what a change did to them (recordDisk).
//
// The system keeps written bytes in memory and writes them back later, in
// any order between files and pages, a sector (512 bytes) at a time; a sync
// of a file puts everything written to it before on the disk. So when the
// power goes after the n-th recorded call, each write of the first n is cut
// into its sectors and every sector not yet synced is there or not, in any
// combination, except that a sector goes back as the cache holds it, so one
// that kept a later write kept every earlier write to it; so is a file's making, emptying, cutting or removal (only a
// sync of the file makes those sure; the directory is never synced). Three
// families of states are built:
// - every prefix: the first n calls whole, as a killed process leaves them;
// - unsynced sectors lost: at each point the power may go (before a sync or
//   a change of size or existence, and after the last call), every subset
//   of what is not yet synced, or a seeded sample when there are too many;
//   each also with the sizes on the disk but the lost sectors read as zeros
//   (file systems that write the size before the data);
// - torn writes: the first n - 1 calls whole and the n-th cut at each
//   sector boundary.
// Identical states are kept once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "testing/fault_platform.h"
#include "testing/temp_dir.h"

namespace zeltrak::testing {

struct PowerCutOptions {
  // More candidate states than this are sampled down to about as many; the
  // prefixes and the torn writes are always all there.
  std::size_t maxStates = 400;
  std::uint32_t seed = 19;
};

struct PowerCutState {
  std::string how;  // for the trace: where the power went and what was lost
  std::map<std::string, Bytes> files;  // by name in the directory
  // The power went after the change had returned: every recorded call was
  // made, and only what no sync covered may be missing.
  bool afterReturn = false;
};

inline constexpr std::size_t kSectorSize = 512;

// before: the directory's files by name; events: what the change did, with
// paths under dir (only files directly in dir are kept). Files the change
// made and removed again (scratch files) are left out of every state.
std::vector<PowerCutState> powerCutStates(const std::map<std::string, Bytes>& before,
                                          const std::vector<DiskEvent>& events,
                                          const std::string& dir,
                                          const PowerCutOptions& options = {});

}  // namespace zeltrak::testing
