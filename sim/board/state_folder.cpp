/*
 * Keeps the memory images of simulated devices as files in a state folder that one run at a time
 * may use. StateFolderLock::Take claims the folder, after which leftover temporary files can be
 * removed and images loaded. ReadImage accepts only a plain file of the exact size, and WriteImage
 * replaces an image through a temporary file and a rename. KeptImage sits on top and skips saves
 * when the device's change counter has not moved. Failures come back as text for the user instead
 * of exceptions from the file calls.
 */
#include "sim/board/state_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace sim {

namespace fs = std::filesystem;

namespace {

// Called by WriteImage at each stage it passes, with the file name; while it is empty the stages
// pass silently.
std::function<void(SaveStep, const std::string&)> g_saveHook;

// Shared by WriteImage, which builds names with it, and RemoveStaleTempFiles, which finds them by
// it; the two must agree.
constexpr std::string_view kTempMark = ".tmp-";

std::string ErrnoText(int e) { return std::strerror(e); }

// "64 KiB" or "128-byte".
std::string DeviceSize(std::size_t size) {
  if (size >= 1024 && size % 1024 == 0) return std::to_string(size / 1024) + " KiB";
  return std::to_string(size) + "-byte";
}

bool WriteAll(int fd, const std::uint8_t* p, std::size_t n) {
  // write may take fewer bytes than asked, so the loop goes on from where it stopped; a signal's
  // interruption is simply retried.
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= std::size_t(w);
  }
  return true;
}

bool ReadAll(int fd, std::uint8_t* p, std::size_t n, off_t at) {
  while (n > 0) {
    // pread leaves the file position alone, so WriteImage can read its file back from offset 0
    // right after writing.
    const ssize_t r = ::pread(fd, p, n, at);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      // An early end of file sets no errno, so one is supplied for the caller's message.
      if (r == 0) errno = EIO;
      return false;
    }
    p += r;
    n -= std::size_t(r);
    at += r;
  }
  return true;
}

void Step(SaveStep s, const std::string& file) {
  if (g_saveHook) g_saveHook(s, file);
}

// The process holding a flock on the inode (dev, ino), from /proc/locks:
// "1: FLOCK  ADVISORY  WRITE 1234 08:01:56789 0 EOF". 0 when not found.
long LockHolder(dev_t dev, ino_t ino) {
  std::ifstream in("/proc/locks");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string id, kind, advisory, mode, pid, where;
    if (!(f >> id >> kind)) continue;
    // Waiting entries have an arrow as their second word, which would shift all the fields after
    // it.
    if (kind == "->") continue;  // a waiter
    if (!(f >> advisory >> mode >> pid >> where) || kind != "FLOCK") continue;
    // MAJ:MIN:INODE, the device numbers in hex.
    const std::size_t a = where.find(':'), b = where.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    unsigned maj = 0, min = 0;
    unsigned long long inode = 0;
    long holder = 0;
    const char* s = where.data();
    if (std::from_chars(s, s + a, maj, 16).ec != std::errc{} ||
        std::from_chars(s + a + 1, s + b, min, 16).ec != std::errc{} ||
        std::from_chars(s + b + 1, s + where.size(), inode).ec != std::errc{} ||
        std::from_chars(pid.data(), pid.data() + pid.size(), holder).ec != std::errc{})
      continue;
    // For the entry 08:01:56789 this compares major 8, minor 1 and inode 56789. All three are
    // needed, as inode numbers repeat across devices.
    if (maj == major(dev) && min == minor(dev) && inode == ino) return holder;
  }
  return 0;
}

// The command line of a process, its words separated by blanks.
std::string CommandLine(long pid) {
  // The kernel separates the arguments with NUL bytes. A process that has gone or may not be read
  // gives an empty string, and the caller then leaves the command out.
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!all.empty() && all.back() == '\0') all.pop_back();
  for (char& c : all)
    if (c == '\0') c = ' ';
  return all;
}

}  // namespace

const char* ImageSourceText(ImageSource s) {
  switch (s) {
    case ImageSource::kNotKept: return "not kept (no state folder)";
    case ImageSource::kStateFolder: return "from the state folder";
    case ImageSource::kFactoryNew: return "factory-new (no image in the state folder)";
    case ImageSource::kFactoryNewAsked: return "factory-new (asked for; its image is replaced at the save)";
    case ImageSource::kRefused: return "refused";
  }
  return "";
}

// The result's source tells the outcome, and bytes is filled only for kStateFolder. An empty path
// returns the default result.
ImageRead ReadImage(const std::string& path, std::size_t size, bool factoryNew) {
  ImageRead r;
  if (path.empty()) return r;
  const std::string name = fs::path(path).filename().string();
  auto refuse = [&](const std::string& why) {
    r.source = ImageSource::kRefused;
    r.message = name + ": " + why;
    return r;
  };
  struct stat st {};
  // lstat looks at a symbolic link itself, so a link is refused below as not a plain file.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      r.source = ImageSource::kFactoryNew;
      return r;
    }
    return refuse("cannot read: " + ErrnoText(errno));
  }
  if (!S_ISREG(st.st_mode)) return refuse("not a plain file");
  // Tested after the file type, so asking for a factory-new device does not get past a folder or
  // link in the image's place. A missing file has already returned kFactoryNew.
  if (factoryNew) {
    r.source = ImageSource::kFactoryNewAsked;
    return r;
  }
  if (std::uint64_t(st.st_size) != size)
    return refuse(std::to_string(st.st_size) + " bytes, a " + DeviceSize(size) + " device expected");
  // O_NOFOLLOW makes the open fail if a link has taken the file's place since the lstat.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return refuse("cannot read: " + ErrnoText(errno));
  r.bytes.resize(size);
  const bool ok = ReadAll(fd, r.bytes.data(), size, 0);
  // Kept because close may overwrite errno before the message is made.
  const int e = errno;
  ::close(fd);
  if (!ok) {
    r.bytes.clear();
    return refuse("cannot read: " + ErrnoText(e));
  }
  r.source = ImageSource::kStateFolder;
  return r;
}

// Returns an empty string when done. Until the rename, the file at path is not touched, so a
// failure or a crash before it leaves the old image whole.
std::string WriteImage(const std::string& path, std::span<const std::uint8_t> bytes) {
  const fs::path p(path);
  const std::string name = p.filename().string();
  const std::string dir = p.has_parent_path() ? p.parent_path().string() : ".";
  // The temporary file must lie in the same folder, as rename cannot cross file systems. For
  // flash.bin it is .flash.bin.tmp- and six characters that mkostemp fills in.
  std::string temp = (fs::path(dir) / ("." + name + std::string(kTempMark) + "XXXXXX")).string();
  auto fail = [&](const std::string& what, int e) {
    return "cannot save " + name + " in " + dir + ": " + what + ErrnoText(e) + " (the old image is kept)";
  };
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail("", errno);
  auto abandon = [&](const std::string& what) {
    // Taken first, since close and unlink may change errno.
    const int e = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(what, e);
  };
  Step(SaveStep::kTempCreated, name);
  // The new image gets the old one's access rights, a new one those of a plain file.
  struct stat st {};
  // mkostemp creates the file for its owner only, so the rights have to be set explicitly.
  const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  if (::fchmod(fd, mode) != 0) return abandon("");
  // Written in two parts so that the hook can act on a half-written file; 5 bytes go out as 2 and
  // then 3.
  const std::size_t half = bytes.size() / 2;
  if (!WriteAll(fd, bytes.data(), half)) return abandon("");
  Step(SaveStep::kHalfWritten, name);
  if (!WriteAll(fd, bytes.data() + half, bytes.size() - half)) return abandon("");
  Step(SaveStep::kWritten, name);
  // The data must reach the disk before the rename, or a power loss could leave the new name on
  // incomplete contents.
  if (::fsync(fd) != 0) return abandon("");
  std::vector<std::uint8_t> back(bytes.size());
  if (!ReadAll(fd, back.data(), back.size(), 0)) return abandon("reading it back: ");
  if (!std::equal(back.begin(), back.end(), bytes.begin())) {
    errno = EIO;
    return abandon("the image read back differs: ");
  }
  // abandon is not used from here on, because it would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return fail("", e);
  }
  Step(SaveStep::kFlushed, name);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return fail("", e);
  }
  Step(SaveStep::kRenamed, name);
  // The rename itself reaches the disk with the folder.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The image already has its new name, so a problem with the folder does not turn the save into a
  // failure.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return "";
}

std::optional<SaveStep> ParseSaveStep(std::string_view n) {
  if (n == "created") return SaveStep::kTempCreated;
  if (n == "half") return SaveStep::kHalfWritten;
  if (n == "written") return SaveStep::kWritten;
  if (n == "flushed") return SaveStep::kFlushed;
  if (n == "renamed") return SaveStep::kRenamed;
  return std::nullopt;
}

void SetSaveHook(std::function<void(SaveStep, const std::string&)> hook) { g_saveHook = std::move(hook); }

// Returns null with the reason in why, which must point to a string. The lock is held for as long
// as the returned object lives.
std::unique_ptr<StateFolderLock> StateFolderLock::Take(const std::string& dir, std::string* why) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    *why = "cannot create the state folder " + dir + ": " + ec.message();
    return nullptr;
  }
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *why = "cannot open the state folder " + dir + ": " + ErrnoText(errno);
    return nullptr;
  }
  // LOCK_NB makes a second run fail at once instead of waiting for the first to end.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    struct stat st {};
    long holder = 0;
    // EWOULDBLOCK alone means that someone else holds the lock. The holder is looked up only for
    // the message, and 0 falls back to a text without a process number.
    if (e == EWOULDBLOCK && ::fstat(fd, &st) == 0) holder = LockHolder(st.st_dev, st.st_ino);
    ::close(fd);
    if (e != EWOULDBLOCK) {
      *why = "cannot lock the state folder " + dir + ": " + ErrnoText(e);
    } else if (holder > 0) {
      const std::string cmd = CommandLine(holder);
      *why = "the state folder " + dir + " is in use by process " + std::to_string(holder) +
             (cmd.empty() ? "" : " (" + cmd + ")");
    } else {
      *why = "the state folder " + dir + " is in use by another run";
    }
    return nullptr;
  }
  struct statvfs vfs {};
  const bool readOnlyFs = ::fstatvfs(fd, &vfs) == 0 && (vfs.f_flag & ST_RDONLY);
  if (readOnlyFs || ::access(dir.c_str(), W_OK | X_OK) != 0) {
    // access is skipped on a read-only file system, so errno would not hold its reason there.
    const int e = readOnlyFs ? EROFS : errno;
    ::close(fd);
    *why = "the state folder " + dir + " cannot be written: " + ErrnoText(e);
    return nullptr;
  }
  return std::unique_ptr<StateFolderLock>(new StateFolderLock(fd));
}

StateFolderLock::~StateFolderLock() {
  // Closing the descriptor releases the flock.
  if (m_fd >= 0) ::close(m_fd);
}

// Call this with the folder's lock held, since a temporary file that another run is still writing
// would match too. If the folder cannot be opened, the loop sees no entries.
void RemoveStaleTempFiles(const std::string& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string n = e.path().filename().string();
    if (n.size() > 1 && n[0] == '.' && n.find(kTempMark) != std::string::npos && e.is_regular_file(ec))
      fs::remove(e.path(), ec);
  }
}

ImageRead KeptImage::Load(const std::string& path, bool factoryNew, std::vector<std::uint8_t>& mem,
                          std::uint64_t changes) {
  ImageRead r = ReadImage(path, mem.size(), factoryNew);
  // Only an image really read replaces mem. Recording the counter here makes a save without
  // further changes do nothing; the other outcomes leave savedChanges alone.
  if (r.source == ImageSource::kStateFolder) {
    mem = std::move(r.bytes);
    savedChanges = changes;
  }
  // The caller gets the source and the message, while the contents stay in mem.
  r.bytes.clear();
  return r;
}

std::string KeptImage::Save(const std::string& path, const std::vector<std::uint8_t>& mem, std::uint64_t changes) {
  // Having no path or no change counts as success.
  if (path.empty() || changes == savedChanges) return "";
  std::string why = WriteImage(path, mem);
  // After a failed write the old count stays, so the next Save tries again.
  if (why.empty()) savedChanges = changes;
  return why;
}

}  // namespace sim
