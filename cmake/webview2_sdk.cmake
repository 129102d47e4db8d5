# The WebView2 SDK for the Windows window: the NuGet package Microsoft.Web.WebView2 at one pinned
# version, restored with `dotnet restore` of a small project file made in the build tree (the
# machine's own NuGet configuration names the registry), into a cache beside the Windows
# libraries': KORVALEN_WINDOWS_DEPS_CACHE/webview2-sdk/VERSION. A restore fills a temporary folder
# that is renamed once complete, so a stopped restore is never taken for a finished one, and a
# warm cache asks nothing of dotnet or the network.
#
# Sets, for the Windows run:
#   KORVALEN_WEBVIEW2_SDK          the package folder, or empty when it cannot be had
#   KORVALEN_WEBVIEW2_WHY_NOT      one line saying why it cannot, when it cannot
#   KORVALEN_WEBVIEW2_INCLUDE      WebView2.h (build/native/include) and the EventToken.h that it
#                                  includes by that name (mingw-w64 has eventtoken.h)
#   KORVALEN_WEBVIEW2_LOADER       WebView2Loader.dll (build/native/x64)
set(KORVALEN_WEBVIEW2_VERSION 1.0.2903.40 CACHE STRING
    "The pinned version of the NuGet package Microsoft.Web.WebView2 (the Windows window's SDK)")

set(KORVALEN_WEBVIEW2_SDK "")
set(KORVALEN_WEBVIEW2_WHY_NOT "")
set(webview2_version ${KORVALEN_WEBVIEW2_VERSION})
set(webview2_cache ${KORVALEN_WINDOWS_DEPS_CACHE}/webview2-sdk)
set(webview2_dir ${webview2_cache}/${webview2_version})

function(korvalen_webview2_complete folder result)
  if(EXISTS ${folder}/build/native/include/WebView2.h AND
     EXISTS ${folder}/build/native/x64/WebView2Loader.dll)
    set(${result} ON PARENT_SCOPE)
  else()
    set(${result} OFF PARENT_SCOPE)
  endif()
endfunction()

korvalen_webview2_complete(${webview2_dir} webview2_found)
if(NOT webview2_found)
  find_program(KORVALEN_DOTNET dotnet)
  if(NOT KORVALEN_DOTNET)
    set(KORVALEN_WEBVIEW2_WHY_NOT "dotnet is not installed, so the WebView2 SDK cannot be restored")
  else()
    # The project only downloads the package: any target framework of the installed SDK serves.
    execute_process(COMMAND ${KORVALEN_DOTNET} --version OUTPUT_VARIABLE dotnet_version
      OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE dotnet_failed)
    string(REGEX MATCH "^[0-9]+" dotnet_major "${dotnet_version}")
    if(dotnet_failed OR NOT dotnet_major)
      set(KORVALEN_WEBVIEW2_WHY_NOT "dotnet does not run (`dotnet --version` failed)")
    else()
      set(project_dir ${CMAKE_BINARY_DIR}/webview2-restore)
      file(MAKE_DIRECTORY ${project_dir} ${webview2_cache})
      file(WRITE ${project_dir}/restore.csproj
"<Project Sdk=\"Microsoft.NET.Sdk\">
  <PropertyGroup>
    <TargetFramework>net${dotnet_major}.0</TargetFramework>
  </PropertyGroup>
  <ItemGroup>
    <PackageDownload Include=\"Microsoft.Web.WebView2\" Version=\"[${webview2_version}]\" />
  </ItemGroup>
</Project>
")
      string(RANDOM LENGTH 8 token)
      set(partial ${webview2_cache}/.restoring-${webview2_version}-${token})
      message(STATUS "WebView2 SDK: restoring Microsoft.Web.WebView2 ${webview2_version} with dotnet")
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
                DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
                ${KORVALEN_DOTNET} restore ${project_dir}/restore.csproj --packages ${partial}
        OUTPUT_VARIABLE restore_output ERROR_VARIABLE restore_output
        RESULT_VARIABLE restore_failed)
      set(restored ${partial}/microsoft.web.webview2/${webview2_version})
      korvalen_webview2_complete(${restored} restored_complete)
      if(restore_failed OR NOT restored_complete)
        string(REGEX MATCH "error [^\n]*" first_error "${restore_output}")
        set(KORVALEN_WEBVIEW2_WHY_NOT
            "dotnet restore could not get Microsoft.Web.WebView2 ${webview2_version}: ${first_error}")
      else()
        # Another build may have finished the same restore meanwhile: its folder is as good.
        file(RENAME ${restored} ${webview2_dir} RESULT rename_failed)
      endif()
      file(REMOVE_RECURSE ${partial})
      korvalen_webview2_complete(${webview2_dir} webview2_found)
    endif()
  endif()
endif()

if(webview2_found)
  set(KORVALEN_WEBVIEW2_SDK ${webview2_dir})
  set(KORVALEN_WEBVIEW2_LOADER ${webview2_dir}/build/native/x64/WebView2Loader.dll)
  # WebView2.h includes "EventToken.h"; this file system tells letter case apart.
  set(shim_dir ${CMAKE_BINARY_DIR}/webview2-include)
  file(MAKE_DIRECTORY ${shim_dir})
  set(shim "// mingw-w64 names this header in lower case.\n#include <eventtoken.h>\n")
  if(EXISTS ${shim_dir}/EventToken.h)
    file(READ ${shim_dir}/EventToken.h shim_now)
  else()
    set(shim_now "")
  endif()
  if(NOT shim_now STREQUAL shim)
    file(WRITE ${shim_dir}/EventToken.h "${shim}")
  endif()
  set(KORVALEN_WEBVIEW2_INCLUDE ${webview2_dir}/build/native/include ${shim_dir})
  message(STATUS "WebView2 SDK: ${webview2_dir}")
elseif(NOT KORVALEN_WEBVIEW2_WHY_NOT)
  set(KORVALEN_WEBVIEW2_WHY_NOT "the WebView2 SDK could not be restored")
endif()
