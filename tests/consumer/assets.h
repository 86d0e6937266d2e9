// A game's asset loader: one bale file, entries looked up by name.
#pragma once

#include <string>

// The bytes of `name` in the bale file at `path`, hashed under the packing
// run's "-e" pair `from`=`to` as its user wrote it; "<none>" when absent.
std::string LoadAsset(const std::string& path, const std::string& name, const std::string& from, const std::string& to);
