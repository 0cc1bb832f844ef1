/*
 * Reads back, for each file path, the build marks it holds and, for a file that isn't ELF, a PE
 * version resource, then turns the results into a run status and one JSON line. ReadFileBuild
 * opens the file and hands it to ReadBuild, which fills a FileBuild step by step and throws
 * CzzException on failure. ReadFileBuild keeps that exception's status and text in the same
 * FileBuild, so fields set before the throw survive. WhatStatus and WhatJson then work only on the
 * FileBuild values.
 */
#include "what_run.h"

#include "../platform/scanned_file.h"
#include "elf_extent.h"
#include "mark_scan.h"
#include "pe_version.h"
#include "version_json.h"

namespace {

const char kUnit[] = "what_run";

// The exception's integer code is cast back to the Status it was made from and kept with its
// message and reason, so a FileBuild can carry them after the exception is gone.
FileFailure FailureOf(const CzzException& error) {
  return {static_cast<failures::Status>(error.GetCode()), error.GetMessage(), error.GetReason()};
}

// Reads exactly size bytes at offset, in as many reads as it takes; raises
// kUnreadFile where a read fails.
bool ReadExactly(const platform::ScannedFile& file, const CzzString& path, std::uint64_t offset,
                 char* into, std::size_t size) {
  // Returns false when a read yields zero bytes before size bytes have come, which tells the
  // caller the file ends early, and true once all size bytes are in into.
  while (size > 0) {
    platform::SystemError failure;
    const long long count = file.ReadAt(offset, into, size, failure);
    if (count < 0) throw failures::UnreadFile({kUnit, __LINE__}, path, failure);
    if (count == 0) return false;
    offset += static_cast<std::uint64_t>(count);
    into += count;
    size -= static_cast<std::size_t>(count);
  }
  return true;
}

// Fills build in a fixed order: marks first, then the ELF check, then the PE version. A later
// throw therefore leaves the fields set before it in place for ReadFileBuild to report.
void ReadBuild(const platform::ScannedFile& file, FileBuild& build) {
  // A file that failed to open, a directory and any other non-regular kind each raise kUnreadFile
  // before any byte is read.
  if (!file.IsOpen())
    throw failures::UnreadFile({kUnit, __LINE__}, build.path, file.GetOpenFailure());
  if (file.GetKind() == platform::ScannedFile::Kind::kDirectory) {
    throw failures::UnreadFile({kUnit, __LINE__}, build.path, "it is a directory");
  }
  if (file.GetKind() != platform::ScannedFile::Kind::kRegular) {
    throw failures::UnreadFile({kUnit, __LINE__}, build.path,
                               "it is no regular file but a FIFO, a device or a socket");
  }
  std::uint64_t offset = 0;
  // The reader advances offset by each count it returns, so when the scan ends offset holds how
  // many bytes were read through; a negative count raises instead of being returned.
  build.marks = ScanMarks([&](char* into, std::size_t size) {
    platform::SystemError failure;
    const long long count = file.ReadAt(offset, into, size, failure);
    if (count < 0) throw failures::UnreadFile({kUnit, __LINE__}, build.path, failure);
    offset += static_cast<std::uint64_t>(count);
    return static_cast<std::size_t>(count);
  });
  // Unlike the scanning reader, this one reads at whatever position it is given, so the ELF and PE
  // readers can read at any offset they choose.
  const ReadBytesAt read = [&](std::uint64_t at, char* into, std::size_t size) {
    return ReadExactly(file, build.path, at, into, size);
  };
  // The size read through counts: the file may have changed since it was opened.
  const ElfReading elf = CheckElfExtent(read, offset);
  if (!elf.problem.empty()) throw failures::DamagedFile({kUnit, __LINE__}, build.path, elf.problem);
  // An ELF file gets no PE reading, so its version resource stays empty.
  if (elf.isElf) return;
  const PeVersionReading pe = ReadPeVersion(read, offset);
  // Stored before the problem is checked, so a damaged PE file still reports the versions the
  // reader returned.
  build.versionResource = pe.version;
  if (!pe.problem.empty()) throw failures::DamagedFile({kUnit, __LINE__}, build.path, pe.problem);
}

CzzString VersionPairJson(const VersionNumbers& n) {
  return "\"file_version\": " +
         JsonVersion(n.file_major, n.file_minor, n.file_revision, n.file_build) +
         ", \"product_version\": " +
         JsonVersion(n.product_major, n.product_minor, n.product_revision, n.product_build);
}

CzzString MarkJson(const BuildMark& mark) {
  CzzString json =
      "{\"application\": " + JsonString(mark.application) + ", " + VersionPairJson(mark.numbers);
  // The commit object appears only for a mark that carries a commit, and dirty is written as a
  // JSON boolean.
  if (mark.commit) {
    json += R"(, "commit": {"id": )" + JsonString(mark.commit->id) +
            ", \"short\": " + JsonString(mark.commit->ShortId()) +
            ", \"dirty\": " + (mark.commit->dirty ? "true" : "false") + "}";
  }
  return json + "}";
}

CzzString FileJson(const FileBuild& build) {
  CzzString json = "{\"path\": " + JsonString(build.path) + ", \"marks\": [";
  for (std::size_t i = 0; i < build.marks.size(); ++i) {
    json += (i == 0 ? "" : ", ") + MarkJson(build.marks[i]);
  }
  json += "], \"version_resource\": ";
  json += build.versionResource ? "{" + VersionPairJson(*build.versionResource) + "}" : "null";
  // The status is written as its number from GetStatus, so a file without a failure still shows
  // kSuccess or kNoMarkFound.
  json += zzFormat(", \"status\": %d", build.GetStatus());
  if (build.failure) {
    json += ", \"message\": " + JsonString(build.failure->message) +
            ", \"reason\": " + JsonString(build.failure->reason);
  }
  return json + "}";
}

}  // namespace

failures::Status FileBuild::GetStatus() const {
  if (failure) return failure->status;
  // Either marks or a version resource is enough: a file with no marks but a resource gives
  // kSuccess.
  return marks.empty() && !versionResource ? failures::kNoMarkFound : failures::kSuccess;
}

// Only CzzException is caught; anything else thrown while reading passes on to the caller.
FileBuild ReadFileBuild(const CzzString& path) {
  FileBuild build;
  build.path = path;
  try {
    const platform::ScannedFile file(path);
    ReadBuild(file, build);
  } catch (const CzzException& error) {
    build.failure = FailureOf(error);
  }
  return build;
}

failures::Status WhatStatus(const std::vector<FileBuild>& builds) {
  // The outer loop goes by status, not by file, so the order of the builds doesn't matter. With a
  // damaged file first and an unread one second, the result is still kUnreadFile.
  for (const failures::Status status :
       {failures::kUnreadFile, failures::kDamagedFile, failures::kNoMarkFound}) {
    for (const FileBuild& build : builds) {
      if (build.GetStatus() == status) return status;
    }
  }
  return failures::kSuccess;
}

CzzString WhatJson(const std::vector<FileBuild>& builds) {
  CzzString json = "{\"files\": [";
  // Every file's object after the first is preceded by a comma and a space, which keeps the output
  // on one line however many files there are.
  for (std::size_t i = 0; i < builds.size(); ++i)
    json += (i == 0 ? "" : ", ") + FileJson(builds[i]);
  return json + "]}";
}
