# The on-device model's runtime: llama.cpp's prebuilt shared libraries and the same version's
# source bundle, as scripts/install-deps.sh puts them in .tools/llama-runtime. The headers are
# taken from the bundle at configure time into the build folder (never into the source tree).
# Without them the model layer is built as a computer without the runtime, not as a failure.
#
# Sets LlamaRuntime_FOUND, LlamaRuntime_INCLUDE_DIRS, LlamaRuntime_LIBRARY_DIR (the folder of
# the shared libraries), LlamaRuntime_LIBRARY_NAME (the main library's file name) and
# LlamaRuntime_VERSION.
set(_llama_tools "${PROJECT_SOURCE_DIR}/.tools/llama-runtime")
set(LlamaRuntime_FOUND FALSE)
find_program(_llama_git git)
file(GLOB _llama_main "${_llama_tools}/lib/libllama.v*.so")
if(_llama_git AND _llama_main AND EXISTS "${_llama_tools}/gitRelease.bundle"
   AND EXISTS "${_llama_tools}/VERSION")
  file(READ "${_llama_tools}/VERSION" LlamaRuntime_VERSION)
  string(STRIP "${LlamaRuntime_VERSION}" LlamaRuntime_VERSION)
  set(_llama_headers "${CMAKE_BINARY_DIR}/llama-runtime/${LlamaRuntime_VERSION}/include")
  # The source's licence goes with the libraries into the package (scripts/package.sh).
  set(_llama_licence "${CMAKE_BINARY_DIR}/llama-runtime/${LlamaRuntime_VERSION}/LICENSE")
  if(NOT EXISTS "${_llama_headers}/llama.h" OR NOT EXISTS "${_llama_licence}")
    set(_llama_repo "${CMAKE_BINARY_DIR}/llama-runtime/${LlamaRuntime_VERSION}/source.git")
    file(REMOVE_RECURSE "${_llama_repo}")
    execute_process(COMMAND "${_llama_git}" clone --quiet --bare
                            "${_llama_tools}/gitRelease.bundle" "${_llama_repo}"
                    RESULT_VARIABLE _llama_cloned OUTPUT_QUIET ERROR_QUIET)
    if(_llama_cloned EQUAL 0)
      file(MAKE_DIRECTORY "${_llama_headers}")
      foreach(_header include/llama.h ggml/include/ggml.h ggml/include/ggml-backend.h
                      ggml/include/ggml-alloc.h ggml/include/ggml-cpu.h ggml/include/ggml-opt.h
                      ggml/include/gguf.h)
        get_filename_component(_name "${_header}" NAME)
        execute_process(COMMAND "${_llama_git}" --git-dir "${_llama_repo}" show "HEAD:${_header}"
                        OUTPUT_FILE "${_llama_headers}/${_name}" RESULT_VARIABLE _shown)
        if(NOT _shown EQUAL 0)
          file(REMOVE "${_llama_headers}/${_name}")
        endif()
      endforeach()
      execute_process(COMMAND "${_llama_git}" --git-dir "${_llama_repo}" show "HEAD:LICENSE"
                      OUTPUT_FILE "${_llama_licence}" RESULT_VARIABLE _shown)
      if(NOT _shown EQUAL 0)
        file(REMOVE "${_llama_licence}")
      endif()
    endif()
    file(REMOVE_RECURSE "${_llama_repo}")
  endif()
  if(EXISTS "${_llama_headers}/llama.h" AND EXISTS "${_llama_headers}/ggml-backend.h")
    list(GET _llama_main 0 _llama_main)
    get_filename_component(LlamaRuntime_LIBRARY_NAME "${_llama_main}" NAME)
    set(LlamaRuntime_INCLUDE_DIRS "${_llama_headers}")
    set(LlamaRuntime_LIBRARY_DIR "${_llama_tools}/lib")
    set(LlamaRuntime_FOUND TRUE)
  endif()
endif()
if(LlamaRuntime_FOUND)
  message(STATUS "On-device model runtime: llama.cpp ${LlamaRuntime_VERSION} (${LlamaRuntime_LIBRARY_NAME})")
else()
  message(STATUS "On-device model runtime: not found (run scripts/install-deps.sh); built without it")
endif()
