# brevanto_refuse_unlisted(<files variable> <property> <what>): stops the configure when one of
# the files is in no program's list, the global property the programs append their sources
# to: a file that no program lists would never be built nor run. `what` says where to list
# it. Glob the files with CONFIGURE_DEPENDS, so that a new file makes the build configure again.
function(brevanto_refuse_unlisted files property what)
  set(unlisted ${${files}})
  get_property(listed GLOBAL PROPERTY ${property})
  if(listed)
    list(REMOVE_ITEM unlisted ${listed})
  endif()
  if(unlisted)
    list(TRANSFORM unlisted REPLACE "^${PROJECT_SOURCE_DIR}/" "")
    list(JOIN unlisted "\n  " text)
    message(FATAL_ERROR "${what}:\n  ${text}")
  endif()
endfunction()
