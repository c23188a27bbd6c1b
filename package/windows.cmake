# The Windows build's zip (cpack -G ZIP in the windows build tree): the
# component vizburn.dll, the tool vizburn.exe, the type library, a short text
# on registering the component and the licence, in one folder.
install(TARGETS vizburn_dll RUNTIME DESTINATION . LIBRARY DESTINATION .)
install(TARGETS vizburn RUNTIME DESTINATION .)
install(FILES ${VIZ_TYPELIB_DIR}/zkvizividev.tlb DESTINATION .)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/windows-readme.txt DESTINATION . RENAME README.txt)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)

set(CPACK_PACKAGE_NAME vizburn)
set(CPACK_PACKAGE_VENDOR "the vizburn developers")
set(CPACK_PACKAGE_FILE_NAME vizburn-${PROJECT_VERSION}-win32)
set(CPACK_GENERATOR ZIP)
include(CPack)
