#include "testing/power_cut.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <utility>

namespace zeltrak::testing {

namespace {

// One thing the disk may or may not have kept: a sector's part of a write,
// or a change of a file's size or existence.
struct Action {
  std::size_t event;  // the recorded call it came from
  DiskEvent::Kind kind;
  std::string name;  // of the file in the directory
  std::int64_t pos;
  std::vector<std::uint8_t> bytes;
  std::size_t syncedBy;  // the first sync of the file after it; a cut after that keeps it
};

// A file as the disk holds it: absent, or its bytes.
using Image = std::map<std::string, std::optional<Bytes>>;

std::string nameIn(const std::string& dir, const std::string& path) {
  std::string prefix = dir;
  if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
  if (!path.starts_with(prefix)) return {};
  std::string name = path.substr(prefix.size());
  return name.find('/') == std::string::npos ? name : std::string();
}

std::string shortName(const Action& a) {
  std::string s = a.name;
  switch (a.kind) {
    case DiskEvent::Kind::kWrite:
      s += " bytes " + std::to_string(a.pos) + "-" +
           std::to_string(a.pos + static_cast<std::int64_t>(a.bytes.size()) - 1);
      break;
    case DiskEvent::Kind::kTruncate:
      s += " cut to " + std::to_string(a.pos);
      break;
    case DiskEvent::Kind::kCreate:
      s += " made";
      break;
    case DiskEvent::Kind::kRemove:
      s += " removed";
      break;
    case DiskEvent::Kind::kSync:
      break;
  }
  return s;
}

class Builder {
 public:
  Builder(const std::map<std::string, Bytes>& before, const std::vector<DiskEvent>& events,
          const std::string& dir, const PowerCutOptions& options)
      : options_(options), rng_(options.seed) {
    for (const auto& [name, bytes] : before) before_[name] = bytes;
    keepEvents(events, dir);
    splitIntoActions();
  }

  std::vector<PowerCutState> build() {
    const std::size_t n = events_.size();
    for (std::size_t c = 0; c <= n; ++c) {
      std::vector<bool> all(actions_.size(), true);
      add(c, all, false, "the first " + std::to_string(c) + " calls of " + std::to_string(n) +
                             " made, all of them on the disk");
    }
    addTornWrites();
    addLostSectors();
    return std::move(states_);
  }

 private:
  void keepEvents(const std::vector<DiskEvent>& events, const std::string& dir) {
    // Scratch files: made by the change and removed again.
    std::map<std::string, std::pair<DiskEvent::Kind, DiskEvent::Kind>> firstLast;
    for (const DiskEvent& e : events) {
      const std::string name = nameIn(dir, e.path);
      if (name.empty()) continue;
      auto [it, fresh] = firstLast.emplace(name, std::make_pair(e.kind, e.kind));
      if (!fresh) it->second.second = e.kind;
    }
    std::set<std::string> scratch;
    for (const auto& [name, kinds] : firstLast) {
      if (before_.count(name) == 0 && kinds.first == DiskEvent::Kind::kCreate &&
          kinds.second == DiskEvent::Kind::kRemove) {
        scratch.insert(name);
      }
    }
    for (const DiskEvent& e : events) {
      const std::string name = nameIn(dir, e.path);
      if (name.empty() || scratch.count(name) != 0) continue;
      events_.push_back(e);
      names_.push_back(name);
    }
  }

  void splitIntoActions() {
    for (std::size_t i = 0; i < events_.size(); ++i) {
      const DiskEvent& e = events_[i];
      if (e.kind == DiskEvent::Kind::kSync) continue;
      std::size_t syncedBy = std::numeric_limits<std::size_t>::max();
      // A removal is a change of the directory, which no sync of the file covers.
      if (e.kind != DiskEvent::Kind::kRemove) {
        for (std::size_t j = i + 1; j < events_.size(); ++j) {
          if (events_[j].kind == DiskEvent::Kind::kSync && names_[j] == names_[i]) {
            syncedBy = j;
            break;
          }
        }
      }
      if (e.kind != DiskEvent::Kind::kWrite) {
        actions_.push_back(Action{i, e.kind, names_[i], e.pos, {}, syncedBy});
        continue;
      }
      const std::int64_t end = e.pos + static_cast<std::int64_t>(e.bytes.size());
      const auto sector = static_cast<std::int64_t>(kSectorSize);
      for (std::int64_t from = e.pos; from < end;) {
        const std::int64_t to = std::min(end, (from / sector + 1) * sector);
        const auto first = e.bytes.begin() + (from - e.pos);
        actions_.push_back(Action{i, e.kind, names_[i], from,
                                  std::vector<std::uint8_t>(first, first + (to - from)), syncedBy});
        from = to;
      }
    }
  }

  // The disk after the first `cut` calls, with the actions chosen (and all
  // that a sync made sure) kept; zeroSizes: a lost write past a file's end
  // still made the file that long.
  std::map<std::string, Bytes> replay(std::size_t cut, const std::vector<bool>& kept,
                                      bool zeroSizes) const {
    Image image = before_;
    for (std::size_t k = 0; k < actions_.size(); ++k) {
      const Action& a = actions_[k];
      if (a.event >= cut) break;
      const bool on = kept[k] || a.syncedBy < cut;
      std::optional<Bytes>& file = image[a.name];
      switch (a.kind) {
        case DiskEvent::Kind::kWrite: {
          // A file whose making was lost takes nothing written to it.
          if (!file) break;
          const auto end = static_cast<std::size_t>(a.pos) + a.bytes.size();
          if (on || zeroSizes) {
            if (file->size() < end) file->resize(end, 0);
          }
          if (on) std::copy(a.bytes.begin(), a.bytes.end(), file->begin() + a.pos);
          break;
        }
        case DiskEvent::Kind::kTruncate:
          if (on && file) file->resize(static_cast<std::size_t>(a.pos), 0);
          break;
        case DiskEvent::Kind::kCreate:
          if (on) file = Bytes{};
          break;
        case DiskEvent::Kind::kRemove:
          if (on) file.reset();
          break;
        case DiskEvent::Kind::kSync:
          break;
      }
    }
    std::map<std::string, Bytes> out;
    for (const auto& [name, file] : image) {
      if (file) out[name] = *file;
    }
    return out;
  }

  void add(std::size_t cut, const std::vector<bool>& kept, bool zeroSizes, std::string how,
           bool during = false) {
    std::map<std::string, Bytes> files = replay(cut, kept, zeroSizes);
    const bool afterReturn = !during && cut == events_.size();
    if (!seen_.insert({afterReturn, files}).second) return;
    states_.push_back(PowerCutState{std::move(how), std::move(files), afterReturn});
  }

  std::string callName(std::size_t cut) const {
    if (cut == events_.size()) return "after the change returned";
    return "before call " + std::to_string(cut + 1) + " of " + std::to_string(events_.size()) +
           " (sync of " + names_[cut] + ")";
  }

  void addTornWrites() {
    for (std::size_t i = 0; i < events_.size(); ++i) {
      if (events_[i].kind != DiskEvent::Kind::kWrite) continue;
      std::vector<bool> kept(actions_.size(), false);
      std::vector<std::size_t> mine;
      for (std::size_t k = 0; k < actions_.size(); ++k) {
        if (actions_[k].event < i) kept[k] = true;
        if (actions_[k].event == i) mine.push_back(k);
      }
      for (std::size_t j = 1; j < mine.size(); ++j) {
        kept[mine[j - 1]] = true;
        add(i + 1, kept, false,
            "call " + std::to_string(i + 1) + " (" + names_[i] + ") torn after " +
                std::to_string(j) + " of its " + std::to_string(mine.size()) + " sectors",
            true);
      }
    }
  }

  // The actions a cut before `cut` may have lost.
  std::vector<std::size_t> unsynced(std::size_t cut) const {
    std::vector<std::size_t> out;
    for (std::size_t k = 0; k < actions_.size() && actions_[k].event < cut; ++k) {
      if (actions_[k].syncedBy >= cut) out.push_back(k);
    }
    return out;
  }

  // A sector reaches the disk whole, as the page cache holds it: one that
  // took a later write took every earlier write to it too (back to the
  // file's last change of size or existence, which this does not follow).
  void keepEarlierInSameSector(std::size_t cut, std::vector<bool>& kept) const {
    std::set<std::pair<std::string, std::int64_t>> reached;
    for (std::size_t k = actions_.size(); k-- > 0;) {
      const Action& a = actions_[k];
      if (a.event >= cut) continue;
      if (a.kind != DiskEvent::Kind::kWrite) {
        std::erase_if(reached, [&](const auto& r) { return r.first == a.name; });
        continue;
      }
      const std::pair<std::string, std::int64_t> sector{
          a.name, a.pos / static_cast<std::int64_t>(kSectorSize)};
      if (reached.count(sector) != 0) kept[k] = true;
      if (kept[k] || a.syncedBy < cut) reached.insert(sector);
    }
  }

  void addSubset(std::size_t cut, const std::vector<std::size_t>& choosable,
                 const std::vector<bool>& keptOfChoosable) {
    std::vector<bool> kept(actions_.size(), false);
    for (std::size_t j = 0; j < choosable.size(); ++j) kept[choosable[j]] = keptOfChoosable[j];
    keepEarlierInSameSector(cut, kept);
    std::string lost;
    for (std::size_t j = 0; j < choosable.size(); ++j) {
      if (!kept[choosable[j]]) lost += (lost.empty() ? "" : ", ") + shortName(actions_[choosable[j]]);
    }
    const std::string how = "power cut " + callName(cut) + "; lost: " +
                            (lost.empty() ? std::string("nothing") : lost);
    add(cut, kept, false, how);
    add(cut, kept, true, how + " (sizes kept, the lost bytes zero)");
  }

  void addLostSectors() {
    const std::size_t goal = states_.size() + options_.maxStates;
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i < events_.size(); ++i) {
      if (events_[i].kind == DiskEvent::Kind::kSync) cuts.push_back(i);
    }
    cuts.push_back(events_.size());

    // Every subset where that stays within the bound.
    std::size_t every = 0;
    for (std::size_t c : cuts) {
      const std::size_t choosable = unsynced(c).size();
      every += choosable >= 20 ? options_.maxStates + 1 : (std::size_t{2} << choosable);
    }
    if (every <= options_.maxStates) {
      for (std::size_t c : cuts) {
        const std::vector<std::size_t> choosable = unsynced(c);
        for (std::uint64_t mask = 0; mask < (std::uint64_t{1} << choosable.size()); ++mask) {
          std::vector<bool> kept(choosable.size());
          for (std::size_t j = 0; j < choosable.size(); ++j) kept[j] = ((mask >> j) & 1) != 0;
          addSubset(c, choosable, kept);
        }
      }
      return;
    }

    // Too many: nothing lost, everything lost, each one lost alone and each
    // one kept alone, then seeded random subsets.
    for (std::size_t c : cuts) {
      const std::vector<std::size_t> choosable = unsynced(c);
      addSubset(c, choosable, std::vector<bool>(choosable.size(), true));
      addSubset(c, choosable, std::vector<bool>(choosable.size(), false));
      for (std::size_t j = 0; j < choosable.size(); ++j) {
        std::vector<bool> kept(choosable.size(), true);
        kept[j] = false;
        addSubset(c, choosable, kept);
        std::vector<bool> alone(choosable.size(), false);
        alone[j] = true;
        addSubset(c, choosable, alone);
      }
    }
    std::vector<std::size_t> drawn;  // cuts with a choice left to draw
    for (std::size_t c : cuts) {
      if (unsynced(c).size() >= 2) drawn.push_back(c);
    }
    if (drawn.empty()) return;
    std::bernoulli_distribution coin(0.5);
    for (std::size_t tries = 0; states_.size() < goal && tries < 4 * options_.maxStates; ++tries) {
      const std::size_t c = drawn[tries % drawn.size()];
      const std::vector<std::size_t> choices = unsynced(c);
      std::vector<bool> kept(choices.size());
      for (std::size_t j = 0; j < choices.size(); ++j) kept[j] = coin(rng_);
      addSubset(c, choices, kept);
    }
  }

  PowerCutOptions options_;
  std::mt19937 rng_;
  Image before_;
  std::vector<DiskEvent> events_;
  std::vector<std::string> names_;
  std::vector<Action> actions_;
  std::set<std::pair<bool, std::map<std::string, Bytes>>> seen_;
  std::vector<PowerCutState> states_;
};

}  // namespace

std::vector<PowerCutState> powerCutStates(const std::map<std::string, Bytes>& before,
                                          const std::vector<DiskEvent>& events,
                                          const std::string& dir, const PowerCutOptions& options) {
  return Builder(before, events, dir, options).build();
}

}  // namespace zeltrak::testing
