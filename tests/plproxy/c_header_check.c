/* The chief header is also the host application's, which may be C. */
#include "plproxy/PyxPlugin_com.h"

int plx_c_header_check(void)
{
    ShmQueue q = {0, -1, -1, 0};
    PluginEvent event;
    event.iCode = 0;
    return ShmQueue_GetSize(&q) + (int)sizeof event.szText;
}
