// stb_image_write's implementation, in a file of its own so that its
// warnings stay out of the tool's code. The PNG decoder lives with the
// gradient readers.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>
