// The screens' icons: the desktop icon theme's symbolic icons closest to what
// each one stands for.
#pragma once

namespace harmonova::icons {

inline constexpr const char* offline = "network-wireless-offline-symbolic";
inline constexpr const char* waveform = "audio-volume-high-symbolic";
inline constexpr const char* musicNote = "audio-x-generic-symbolic";
inline constexpr const char* play = "media-playback-start-symbolic";
inline constexpr const char* previous = "media-skip-backward-symbolic";
inline constexpr const char* next = "media-skip-forward-symbolic";
inline constexpr const char* account = "avatar-default-symbolic";

}  // namespace harmonova::icons
