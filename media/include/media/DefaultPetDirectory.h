#pragma once

#include <QString>

namespace pawsel {

// Directory of the built-in demo pet "dovoro": the first of resourceRoot/"pet_dovoro" (only when
// tryResourceRoot), applicationDirectory/"../Resources/pet_dovoro" and
// applicationDirectory/"resources/pet_dovoro" that holds a package metadata file as a regular
// file; its absolute, cleaned path, or the empty text when none qualifies.
QString defaultPetDirectory(const QString &applicationDirectory, const QString &resourceRoot,
                            bool tryResourceRoot);

// Whether a directory holds a pet package: one of its metadata files ("api_v1_pets.json",
// "api_v1_pets.live.json", "videos.json") is a regular file in it.
bool hasPetPackageMetadata(const QString &directory);

// The resource directory fixed when the program is built; the build generates the demo pet
// package into its "pet_dovoro" folder.
QString builtInResourceRoot();

} // namespace pawsel
