// resetwatch: watches the remote control for the restore and settings keys.
#include "resetwatch/resetwatch_core.h"

int main()
{
    ResetWatchEnv env = resetwatch_DefaultEnv();
    return resetwatch_Main(IR_DEVICE_PATH, &env);
}
