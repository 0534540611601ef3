// The stb implementations, in a file of their own so that their warnings
// stay out of the tool's code. Only the PNG decoder is compiled in: every
// picture the tool reads is a PNG, and no other decoder meets outside input.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image.h>
#include <stb_image_write.h>
