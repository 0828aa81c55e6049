/*
 * Builds the fixed usage text as a list with one string per line, where empty strings are the
 * blank lines between sections. It keeps no state: each call makes a new vector that the caller
 * owns. The product, maker and contact wording comes from the branding constants and the rest is
 * literal here, so a change to the scan fields, the masks or the Abort button has to be carried
 * into these lines by hand.
 */
#include "app/help_text.h"

#include "branding.h"

namespace quillon {

std::vector<std::u16string> HelpTextLines() {
  // The left end of each + chain is made a std::u16string first, because two raw literals cannot
  // be joined with +.
  return {
      u"",
      std::u16string(branding::kProduct) + u" - by " + branding::kMaker,
      u"",
      u"\"\"",
      u"It is recommended you test it on a test computer first.",
      u"We developed it when we got tired how to figure out if we had the right DLL versions",
      u"to build a 64 bit version of our Tessaly software.",
      u"Since we couldn't find a simple tool that can scan your folder structure and list",
      u"which DLL's or EXE files are 64 bit or 32 bit. we simply made this small tool.",
      u"",
      u"How to use it?",
      u"I : PATH",
      u"At the top of this form, you find the first field to put in the PATH to scan.",
      u"Here you can enter either C:\\ or D:\\ or whatever driveletter you want to scan.",
      u"You can also enter a subpath, e.g. c:\\program files\\",
      u"",
      u"II : Mask to scan",
      u"In the second field you can enter the masks you want to search for.",
      u"The default mask is set to jvm.dll;java.exe because we wanted to know which java",
      u"versions existed on computers we install our software on.",
      u"Just modify it to whatever mask you need, e.g. *.dll would simply scan for all",
      u"DLL files that exist on the path you defined.",
      u"",
      u"III : Press the Scan button",
      u"And scanning will start. At the upper right corner you will find a progress indicator",
      u"once started. And an Abort button will appear next to the scan button.",
      u"",
      u"When scanning is complete, this text box will contain a list of all files found",
      u"that match the PATH and Mask setup at the start.",
      u"You can simply use CTRL+A and CTRL-C to copy the results to notepad or Excel",
      u"or where you want to store the results.",
      u"",
      u"Have fun!",
      u"",
      std::u16string(u"In case you have any comments or feedback, let us know at: ") +
          branding::kContact,
      u"",
  };
}

}  // namespace quillon
