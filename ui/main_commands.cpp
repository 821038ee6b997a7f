#include "main.h"

void TfrmMain::connectCommandActions() {}
