// nuvralogin: creates, shows and changes the login-path file.

#include "login_command.h"
#include "login_options.h"
#include "vq_getopt.h"
#include "vq_sys.h"

int main(int argc, char **argv) {
  vq_progname = "nuvralogin";
  vq_init();
  int status = handle_options(&argc, &argv, login_long_options, get_login_option);
  if (status == 0) status = login_run(argc, argv);
  vq_end();
  return status;
}
