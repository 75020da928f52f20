#ifndef CLIENT_LOGIN_COMMAND_H
#define CLIENT_LOGIN_COMMAND_H

// nuvralogin's commands: set, print, remove and reset on the login-path
// file, with the settings the command line left in g_login.
//
// Messages go to standard error as "nuvralogin: text"; print writes the
// file's text to standard output. Nothing printed holds a password or the
// file key.

// Runs the command named by the one plain argument of the command line
// (`args` holds the `count` plain arguments). Returns the exit status: 0
// done, 1 refused or failed (the message printed; the file unchanged).
int login_run(int count, char **args);

#endif  // CLIENT_LOGIN_COMMAND_H
