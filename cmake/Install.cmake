# Installing: the prefix is the program folder. It receives the program, its
# window library and its command-line tools, side by side as in the build.
# The user's book and settings live in that folder too; no rule here names
# them, so installing over an older copy replaces the program and leaves
# the book as it was. scripts/install.sh adds the menu entry and the icon.
set(KESTOVAR_INSTALLED_TARGETS Kestovar KestovarUi KestovarSync)
foreach(tool kestovar-vcard kestovar-sync)
  if(TARGET ${tool})
    list(APPEND KESTOVAR_INSTALLED_TARGETS ${tool})
  endif()
endforeach()
install(TARGETS ${KESTOVAR_INSTALLED_TARGETS}
  RUNTIME DESTINATION .
  LIBRARY DESTINATION .
)
