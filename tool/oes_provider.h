#pragma once
// The e-seal provider library (liboes.so in the thirdlib folder).
#include <string>
#include <vector>

#include "oes.h"

class OesProvider {
public:
  // Result used when the provider or its entry point is missing.
  static constexpr int unavailable = -100;
  // Room offered for the picture.
  static constexpr int pictureRoom = 81920;

  explicit OesProvider(const std::string& path);
  OesProvider(const OesProvider&) = delete;
  OesProvider& operator=(const OesProvider&) = delete;
  ~OesProvider();

  bool available() const { return getSealImage_ != nullptr; }
  const std::string& error() const { return error_; }

  struct Picture {
    int result = unavailable;
    std::vector<uint8_t> bytes;
    int widthMm = 0;
    int heightMm = 0;
  };
  // Renders a seal; the picture's length is checked against the room given.
  Picture sealImage(const std::vector<uint8_t>& seal) const;

private:
  void* handle_ = nullptr;
  std::string error_;
  decltype(&OES_GetSealList) getSealList_ = nullptr;
  decltype(&OES_GetSeal) getSeal_ = nullptr;
  decltype(&OES_GetSealImage) getSealImage_ = nullptr;
};
