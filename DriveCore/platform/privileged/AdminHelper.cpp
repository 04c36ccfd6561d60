// brevanto-admin: the only code the app runs as root, through pkexec and the polkit actions of
// com.orvane.drive.policy. It takes one operation and one app folder straight inside /opt,
// resolves it without following any link, and swaps the app and its stand-in there:
//
//   offload /opt/<App>            the app goes; an empty folder of the calling user's takes its
//                                 place, for the app to write the stand-in into
//   bring-back /opt/<App>         the app the user unpacked into <stand-in>/.brevanto-back/<App>
//   bring-back-system /opt/<App>  takes the stand-in's place; the -system form gives it to root
//
// Nothing else is accepted: no other operation, no second path, no hidden or nested name, no
// name longer than 229 bytes (the one hidden name used here, "." + app +
// ".brevanto-work-<pid>-<n>", must fit a file name), no tree with folders more than 512 below
// its top (offload, and the -system form's copy).
//
// Root is handed nothing the user made. bring-back-system makes a copy of its own: folders and
// files made by root with modes of the 0755 and 0644 kind (the read and execute bits of the
// user's item, write for root only; no set-id bits, ACLs or extended attributes), contents read
// through descriptors opened with the user's rights, each name its own file (hard links are not
// kept), links made anew from their text; any other kind of file, or an entry that changes
// while it is copied, refuses the whole. Only a file's data is copied (its holes stay holes),
// and no file of root's may take more of the disk than the user's did, nor the copy more than
// the room the disk has for users. The user's copy goes with the stand-in, so a
// descriptor they still hold writes only into their own removed file. bring-back moves the
// user's folder itself, and only once what arrived in root's work folder proves (device and
// inode) to be the folder that was opened: a link or anything else swapped in goes back to the
// user. Either form puts the app in place with one exchange, checked before and after, so the
// app's place never holds anything else. What the user made (the stand-in, their copy) is read
// with their own rights only, and removed no further than their rights reach: each folder of
// theirs is made root's alone before it is emptied, so one they hold open cannot be kept
// filling to outlast the removal.
//
// Exit status: 0 done; 2 refused (nothing touched: the stand-in and the user's copy are as
// they were); 10 the stand-in's folder could not be made (the app is as it was); 11 the app
// could not be moved aside or out of the stand-in (both as they were); 12 the app could not be
// moved into place (the stand-in is back); 13 done (the app's place is ready for the stand-in,
// or the app is back in place) but what was set aside could not be wholly removed. A failure
// leaves nothing hidden in /opt, except for 13 or where removing it would lose the user's copy.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "AdminOperations.h"

namespace {

// The folder apps are offloaded from. Only the test build (a target of its own, never
// installed) takes it from its environment, so that tests need not touch /opt.
#ifdef BREVANTO_ADMIN_TEST_BUILD
std::string appsRoot() {
  const char* root = std::getenv("BREVANTO_ADMIN_ROOT");
  return root ? root : "";
}
#else
std::string appsRoot() { return "/opt"; }
#endif

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const brevanto_admin::Outcome outcome =
      brevanto_admin::run(appsRoot(), arguments, std::getenv("PKEXEC_UID"));
  if (!outcome.text.empty()) std::fprintf(stderr, "%s\n", outcome.text.c_str());
  return outcome.status;
}
