# A window of Tk's, packed: it names the program it runs in, and its one big button ends it with 5.
wm title . "Peltra test window"
label .where -text "Packed with Peltra: [file nativename [info nameofexecutable]]"
button .quit -text "Quit" -command {exit 5} -width 40 -height 8
pack .where -padx 20 -pady 10
pack .quit -fill both -expand 1 -padx 20 -pady 10
