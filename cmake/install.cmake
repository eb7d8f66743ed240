# The render tool looks for the module in its own folder: build/ here, the
# kolvane/ folder once installed.
configure_file(${CMAKE_SOURCE_DIR}/tools/kolvane-render ${CMAKE_BINARY_DIR}/kolvane-render COPYONLY)
