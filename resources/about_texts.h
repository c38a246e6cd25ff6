#pragma once
// Texts of the Test Tool's About box (dialog 100).

inline constexpr const char* kAboutCaption = "About Test Tool";
inline constexpr const char* kAboutProductLine = "Kelvanore CAN Radar Test Tool";
inline constexpr const char* kAboutVersionLine = "Version 2.1.0";
inline constexpr const char* kAboutPartNumberLine = "Part No. KV-RTT-210";
inline constexpr const char* kAboutRightsLine = "Copyright (C) Kelvanore. All rights reserved.";

// The program's icon (icon 128) in the Qt resources.
inline constexpr const char* kTestToolIconPath = ":/icons/kelvanore-test-tool.png";
