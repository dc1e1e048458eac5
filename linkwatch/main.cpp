// linkwatch: runs the Wi-Fi reconnect script after a link drop and recovery.
#include "linkwatch/linkwatch_core.h"

int main()
{
    LinkWatchEnv env = linkwatch_DefaultEnv();
    linkwatch_Run(&env);
}
