/* The chief header is also the host application's, which may be C. */
#include "plproxy/PyxPlugin_com.h"

int plx_c_header_check(void)
{
    ShmQueue q = {0, -1, -1, 0};
    PluginEvent event;
    PluginInfoTable block = {0};
    event.iCode = 0;
    block.iResult = PLUGIN_ERR_NOT_SUPPORTED;
    return ShmQueue_GetSize(&q) + (int)sizeof event.szText +
           (int)(sizeof block - PLUGIN_INFO_SIZE) + (block.iResult == PLUGIN_ERR_NOT_SUPPORTED ? 0 : 1);
}

/* Compiled, not run: the control block's calls as a C host makes them. */
int plx_c_header_check_info(int key)
{
    PluginInfoTable *block = 0;
    if (PluginInfo_Open(&block, key) != 0 && PluginInfo_Create(&block, key) != 0)
        return -1;
    block->iMagic = PLUGIN_INFO_MAGIC;
    block->aiParam[0] = block->aiSetting[PLUGIN_SETTING_COUNT - 1];
    block->iCmdState = CMD_STATE_POSTED;
    return PluginInfo_Detach(&block);
}
