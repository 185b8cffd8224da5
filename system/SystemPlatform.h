#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "system/Platform.h"

namespace sendaro {

// The real operating system. Creating it makes a write to a vanished reader an error instead of
// a signal, and fills closed standard descriptors so that no file or socket opened later can take
// the place of standard output.
class SystemPlatform final : public Platform {
 public:
  SystemPlatform();
  ~SystemPlatform() override;
  SystemPlatform(const SystemPlatform&) = delete;
  SystemPlatform& operator=(const SystemPlatform&) = delete;
  SystemPlatform(SystemPlatform&&) = delete;
  SystemPlatform& operator=(SystemPlatform&&) = delete;

  std::string FullPath(const std::string& path) override;
  bool FileExists(const std::string& path) override;
  std::optional<FileIdentity> IdentityOf(const std::string& path) override;
  std::optional<FileIdentity> StandardOutputIdentity() override;
  std::string_view TextLineEnd() override;
  void SaveWhole(const std::string& path, StoredBody& body) override;
  SettingsFile ReadSettingsFile(const std::string& path) override;
  void LoadFile(const std::string& path, MemoryBuffer& into) override;
  void SaveFile(const std::string& path, std::string_view bytes) override;
  void WriteOutput(std::string_view bytes) override;
  void FinishOutput() override;
  MemoryRoom Memory() override;
  std::unique_ptr<BodyFile> CreateBodyFile(const std::string& outputPath) override;
  void SaveBody(const std::string& path, StoredBody& body) override;
  void WriteBody(StoredBody& body) override;
  std::unique_ptr<StoredBody> OpenPostFile(const std::string& path, BodySink& other) override;
  // In LogFile.cpp of each system.
  std::unique_ptr<LogFile> OpenLog(const std::string& path, const LogAcceptance& accept) override;
  uint64_t ProcessId() override;

 private:
  // What each system keeps of its own: in SystemPlatformState.h of its folder.
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace sendaro
