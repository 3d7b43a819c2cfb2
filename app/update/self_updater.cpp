/*
 * Ties the manifest, the signature check and the file replacement together into looking for an
 * update and installing it. Both entry points go through fetch_offer, which asks the server afresh
 * and verifies the signed description, so nothing is carried over from the search to the
 * installation except the version the caller passes in. The archive goes into a nameless file and
 * is hashed on the way; only when that hash matches the signature is the same descriptor handed on
 * for unpacking.
 */
#include "app/update/self_updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "app/config/update_key.h"
#include "app/http_client/http_client.h"
#include "app/update/minisign.h"
#include "app/update/program_file.h"
#include "app/update/update.h"
#include "app/update/update_manifest.h"
#include "common/text.h"
#include "platform/whole_file.h"

namespace offload_app::update {
namespace {

namespace fs = std::filesystem;

velk::Error refused(std::string text) { return velk::Error::invalid_input(std::move(text)); }

// What the server offers. The key and signature are filled, and the signed
// description verified, only when the offer is installable here.
struct Offer {
  UpdateManifest manifest;
  bool installable = false;  // built for this platform and newer than this program
  minisign::PublicKey key;
  minisign::Signature signature;
};

// Reads the key first, so a build without one fails before any request is made. An offer that is
// not installable is a normal result and not an error; the callers decide what it means.
velk::Result<Offer> fetch_offer(const UpdaterSettings& settings) {
  auto key = minisign::read_public_key_setting(settings.public_key);
  if (!key.ok()) return key.error();
  auto client = http_client::http_client(settings.endpoints.timeouts.version, settings.endpoints);
  if (!client.ok()) return client.error();
  auto reply = client->get(settings.endpoints.download_server + config::kUpdateManifestPath);
  if (!reply.ok()) return velk::Error::other("the update server could not be reached: " + reply.error().text());
  if (reply->status < 200 || reply->status > 299) {
    return velk::Error::other("the update server answered " + http_client::status_text(reply->status));
  }
  auto manifest = read_update_manifest(reply->body);
  if (!manifest.ok()) return manifest.error();
  // The key goes in at once because the verification below reads it from the offer.
  Offer offer{std::move(*manifest), false, *key, {}};
  // Without an archive or a newer version there is nothing to install, so the signature is neither
  // read nor required.
  if (!offer.manifest.archive || !is_newer(offer.manifest.version, kCurrentVersion)) return offer;

  auto signature = minisign::read_signature(offer.manifest.archive->signature);
  if (!signature.ok()) return signature.error();
  if (velk::Status st = minisign::verify_trusted_comment(*signature, offer.key); !st.ok()) return st.error();
  // The version stands in the signed comment, so an old signed release
  // cannot be passed off as a newer one.
  const std::string signed_version = minisign::trusted_comment_value(signature->trusted_comment, "version");
  // Compared as text, so "1.2" and "1.2.0" do not match although is_newer treats them as equal. A
  // missing or repeated version word gives an empty string and is reported as "no single version".
  if (signed_version != offer.manifest.version) {
    return refused("the update server announces Velk " + offer.manifest.version + ", but its signature is for " +
                   (signed_version.empty() ? std::string("no single version") : "Velk " + signed_version));
  }
  offer.signature = std::move(*signature);
  offer.installable = true;
  return offer;
}

velk::Result<fs::path> program_of(const UpdaterSettings& settings) {
  if (!settings.program.empty()) return settings.program;
  return running_program();
}

// Closes a descriptor when it goes.
class OwnedFd {
 public:
  // Takes over the descriptor; copying is ruled out below so that it is not closed twice.
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A file beside the program that vanishes when closed: the archive is kept
// there only until it is installed.
velk::Result<int> anonymous_file_beside(const fs::path& program) {
  std::string name = (program.parent_path() / ("." + program.filename().string() + ".download-XXXXXX")).string();
  // Once the name is unlinked the data lives only as long as the descriptor, so the system
  // reclaims the space on every way out, even after a crash.
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    return velk::Error::other("the update could not be saved beside " + velk::path_text(program) + ": " +
                              velk::errno_text(errno));
  }
  ::unlink(name.c_str());
  return fd;
}

// Saves the archive as it arrives, hashing it and reporting progress.
class ArchiveDownload final : public http_client::BodyStream {
 public:
  // Keeps the descriptor and a reference to the events without owning either; both have to outlive
  // the download.
  ArchiveDownload(int fd, const DownloadEvents& events) : fd_(fd), events_(events) {}

  velk::Status begin(long status, std::uint64_t content_length) override {
    // An error page must not be saved and hashed as if it were the archive.
    if (status < 200 || status > 299) {
      return velk::Error::other("the download server answered " + http_client::status_text(status));
    }
    if (events_.started) events_.started(content_length);
    return {};
  }

  velk::Status piece(std::string_view bytes) override {
    velk::Status written = velk::platform::write_all(fd_, bytes);
    if (!written.ok()) return velk::Error::other("the update could not be saved: " + written.error().text());
    // Hashed only after the write succeeded, in the order of arrival, so the hash stands for the
    // bytes that were saved.
    hasher_.update(bytes);
    if (events_.progress) events_.progress(bytes.size());
    return {};
  }

  // Ends the running hash, so it may be called only once, after the last piece.
  minisign::FileHash hash() { return hasher_.finish(); }

 private:
  int fd_;
  const DownloadEvents& events_;
  minisign::FileHasher hasher_;
};

}  // namespace

UpdaterSettings built_in_updater_settings() {
  // The empty program path makes program_of look up the running program.
  return {config::built_in_endpoints(), config::built_in_update_key(), {}};
}

velk::Result<std::optional<PendingUpdate>> find_pending_update(const UpdaterSettings& settings) {
  auto offer = fetch_offer(settings);
  if (!offer.ok()) return offer.error();
  // Returned before the program file is looked at, so a copy this user cannot replace reports an
  // error only when there is something to install.
  if (!offer->installable) return std::optional<PendingUpdate>();
  auto program = program_of(settings);
  if (!program.ok()) return program.error();
  if (velk::Status st = check_replaceable(*program); !st.ok()) return st.error();
  return std::optional<PendingUpdate>(PendingUpdate{offer->manifest.version, offer->manifest.notes});
}

velk::Result<InstalledUpdate> download_and_install(const UpdaterSettings& settings, std::string_view version,
                                                   const DownloadEvents& events) {
  // The program file is checked before any request here, so a copy that cannot be replaced does
  // not cost a download.
  auto program = program_of(settings);
  if (!program.ok()) return program.error();
  if (velk::Status st = check_replaceable(*program); !st.ok()) return st.error();
  auto offer = fetch_offer(settings);
  if (!offer.ok()) return offer.error();
  const UpdateManifest& manifest = offer->manifest;
  // The offer may have changed since the operator agreed to a version; a different one is refused
  // instead of being installed unasked.
  if (manifest.version != version) {
    return refused("the update server now offers Velk " + manifest.version + " instead of " + std::string(version) +
                   "; check for updates again");
  }
  // Tested before installable, which is false for a missing archive too; past this line, not
  // installable can only mean not newer.
  if (!manifest.archive) return refused("the update server offers no Velk " + manifest.version + " for this computer");
  if (!offer->installable) {
    return refused("the update server offers Velk " + manifest.version + ", which is not newer than this version (" +
                   std::string(kCurrentVersion) + "), so it was not installed");
  }

  auto fd = anonymous_file_beside(*program);
  if (!fd.ok()) return fd.error();
  // Holds the nameless file open until the function returns, since both the download and the
  // unpacking use it.
  OwnedFd archive(*fd);
  // A second client, because the manifest request runs under the much shorter version time-out.
  auto client = http_client::http_client(kDownloadTimeoutSecs, settings.endpoints);
  if (!client.ok()) return client.error();
  ArchiveDownload download(archive.get(), events);
  // kMaxArchiveBytes is 512 << 20, that is 536,870,912 bytes or 512 MiB.
  if (velk::Status st = client->get_streamed(manifest.archive->url, download, kMaxArchiveBytes); !st.ok()) {
    return velk::Error::other("the update could not be downloaded: " + st.error().text());
  }
  if (events.finished) events.finished();

  // fetch_offer has verified only the signed description; this ties the downloaded bytes to the
  // same signature and key. It has to come before replace_program, which unpacks whatever the
  // descriptor holds.
  if (velk::Status st = minisign::verify_file_hash(offer->signature, offer->key, download.hash()); !st.ok()) {
    return st.error();
  }
  if (velk::Status st = replace_program(archive.get(), *program); !st.ok()) return st.error();
  return InstalledUpdate{manifest.version, *program};
}

}  // namespace offload_app::update
