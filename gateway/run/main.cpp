// tollpost: the mail gateway between Internet mail and the BBS message base.
#include "gateway/run/run.h"

int main(int argc, char** argv) { return tollpost::RunTollpost(argc, argv); }
