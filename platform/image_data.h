// Stand-in for the platform's image loading (an application resource by name, an image file)
// and its TIFF representation. On Linux no image is decoded: a file's bytes stand for its TIFF
// data, and named resources are the ones the host registered. The tablet controls controller
// uses it to put icons on express keys.
#pragma once

#include <string>
#include <vector>

namespace qxplatform {

// The TIFF data of the application resource of that name; empty when there is none.
std::vector<unsigned char> imageTiffDataNamed(const std::string& name);
// The TIFF data of the image file; empty when it cannot be read or is empty.
std::vector<unsigned char> imageTiffDataOfFile(const std::string& path);

// ---- Test surface ----
// Registers (or with empty data removes) a named resource.
void imageRegisterNamed(const std::string& name, const std::vector<unsigned char>& tiff);

}  // namespace qxplatform
