/* A stand-in for an honest Vulkan layer (an overlay such as MangoHud's or
 * vkBasalt): a library the Vulkan loader opens from the folder its
 * manifest names, exporting the layer's entry points. It hooks nothing
 * here: the game has no Vulkan instance. */
#include <stddef.h>

typedef void (*kx_void_fn)(void);

__attribute__((visibility("default"))) kx_void_fn vkGetInstanceProcAddr(void* instance, const char* name) {
    (void)instance;
    (void)name;
    return NULL;
}

__attribute__((visibility("default"))) int vkNegotiateLoaderLayerInterfaceVersion(void* version) {
    (void)version;
    return 0;
}
