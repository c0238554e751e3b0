// Unpacking a ZIP archive on disk into a folder, entry by entry, as the first start needs it.
#pragma once
#include <functional>
#include <string>

// Unpacks `archivePath` into `folder` (which may end in a backslash). Fails on an empty path, a missing
// archive, a bad signature, an entry that would land outside the folder, or any create, write or CRC
// failure; what was written before a failure stays. `progress` receives whole percentages.
bool UnpackArchive(const std::string& archivePath, const std::string& folder,
                   const std::function<void(int)>& progress = {});

// Creates every missing level of `path`; false when one level cannot be created.
bool CreateFolderLevels(const std::string& path);
