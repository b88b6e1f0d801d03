// The state folder: the board's persistent memories kept as files between
// runs. An image is taken only when it is a plain file of the device's size;
// anything else is refused and left as it is. A save writes a temporary file
// in the same folder, flushes it to the disk, reads it back and renames it
// over the old image, so that a crash at any instant leaves either the old or
// the new image. One run at a time holds the folder.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// Where a memory's content came from at power-on.
enum class ImageSource {
  kNotKept,          // no state folder: nothing is read or saved
  kStateFolder,      // its image in the state folder
  kFactoryNew,       // no image in the folder: a new part
  kFactoryNewAsked,  // a new part on request; the image is replaced at the save
  kRefused,          // the image is not one of this device: left untouched
};
// "state folder", "factory-new", ...
const char* ImageSourceText(ImageSource s);

struct ImageRead {
  ImageSource source = ImageSource::kNotKept;
  std::string message;              // why the image was refused
  std::vector<std::uint8_t> bytes;  // the image (kStateFolder only)
};
// Reads the image of a device of `size` bytes ("" path: not kept).
// factoryNew: the device starts new whatever the file holds (a file that is
// no plain file is still refused).
ImageRead ReadImage(const std::string& path, std::size_t size, bool factoryNew = false);

// Replaces the image at path atomically. "" when done, else why not; the old
// image is then still there.
std::string WriteImage(const std::string& path, std::span<const std::uint8_t> bytes);

// A device memory kept in the state folder, written back only when the
// device's change count moved since the image was read or last saved.
struct KeptImage {
  std::uint64_t savedChanges = ~0ull;
  // Reads path into mem (its size is the device's); a file's image counts as
  // saved at `changes`. The returned record carries no bytes.
  ImageRead Load(const std::string& path, bool factoryNew, std::vector<std::uint8_t>& mem, std::uint64_t changes);
  // "" when saved or nothing to save, else why not.
  std::string Save(const std::string& path, const std::vector<std::uint8_t>& mem, std::uint64_t changes);
};

// The steps of a save, at which a test may end the process to show that
// every instant leaves a whole image.
enum class SaveStep { kTempCreated, kHalfWritten, kWritten, kFlushed, kRenamed };
std::optional<SaveStep> ParseSaveStep(std::string_view name);  // "created", "half", "written", "flushed", "renamed"
// Called at every step of every save (file name without the folder); nullptr: none.
void SetSaveHook(std::function<void(SaveStep, const std::string& file)> hook);

// A memory of the board as the run's summary shows it.
struct MemoryState {
  std::string file;  // name in the state folder
  ImageSource source = ImageSource::kNotKept;
  std::string message;    // why its image was refused
  std::string saveError;  // why the last save failed
  bool saved = false;
};

// Exclusive use of a state folder for a run: an advisory lock on the folder
// itself, released when the process ends however it ends. Take() creates a
// missing folder and refuses a folder that cannot be written.
class StateFolderLock {
 public:
  // nullptr and *why (naming the process that holds it) when it cannot be had.
  static std::unique_ptr<StateFolderLock> Take(const std::string& dir, std::string* why);
  ~StateFolderLock();
  StateFolderLock(const StateFolderLock&) = delete;
  StateFolderLock& operator=(const StateFolderLock&) = delete;

 private:
  explicit StateFolderLock(int fd) : m_fd(fd) {}
  int m_fd;
};

// Removes the temporary files that an interrupted save left in dir (only
// while holding its lock).
void RemoveStaleTempFiles(const std::string& dir);

}  // namespace sim
