# The speech-synthesis service's messages and gRPC stub, compiled at build
# time from the published interface definitions that `make deps` installs
# with npm (package.json pins the package). Nothing generated is kept in the
# repository.
#
# Defines the static library `ondrix_speech_synthesis_proto`, which carries
# the generated headers (included as "google/cloud/texttospeech/v1/...") and
# links gRPC and protobuf for whoever uses it.

find_package(Protobuf REQUIRED)
find_package(gRPC CONFIG REQUIRED)
find_program(ONDRIX_GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)

set(ONDRIX_PROTO_ROOT "${PROJECT_SOURCE_DIR}/node_modules/google-proto-files"
    CACHE PATH "Folder holding google/cloud/texttospeech/v1/cloud_tts.proto and google/api/")
if(NOT EXISTS "${ONDRIX_PROTO_ROOT}/google/cloud/texttospeech/v1/cloud_tts.proto")
  message(FATAL_ERROR "The speech-synthesis interface definitions are missing from ${ONDRIX_PROTO_ROOT}; "
                      "run `make deps` to install them.")
endif()

# cloud_tts.proto and what it imports; the google/protobuf ones come with
# protobuf's own library.
set(ONDRIX_SYNTHESIS_PROTOS
  google/cloud/texttospeech/v1/cloud_tts.proto
  google/api/annotations.proto
  google/api/client.proto
  google/api/field_behavior.proto
  google/api/http.proto
  google/api/launch_stage.proto
  google/api/resource.proto)
# Only the service file defines a service; the others need messages alone.
set(ONDRIX_SYNTHESIS_SERVICE_PROTO google/cloud/texttospeech/v1/cloud_tts.proto)

set(generated_dir "${CMAKE_BINARY_DIR}/generated/proto")
file(MAKE_DIRECTORY "${generated_dir}")
set(generated_sources)
foreach(proto ${ONDRIX_SYNTHESIS_PROTOS})
  string(REGEX REPLACE "\\.proto$" "" stem "${proto}")
  set(outputs "${generated_dir}/${stem}.pb.cc" "${generated_dir}/${stem}.pb.h")
  set(grpc_args)
  if(proto STREQUAL ONDRIX_SYNTHESIS_SERVICE_PROTO)
    list(APPEND outputs "${generated_dir}/${stem}.grpc.pb.cc" "${generated_dir}/${stem}.grpc.pb.h")
    set(grpc_args "--grpc_out=${generated_dir}" "--plugin=protoc-gen-grpc=${ONDRIX_GRPC_CPP_PLUGIN}")
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND protobuf::protoc -I "${ONDRIX_PROTO_ROOT}" -I "${Protobuf_INCLUDE_DIRS}"
            "--cpp_out=${generated_dir}" ${grpc_args} "${proto}"
    DEPENDS "${ONDRIX_PROTO_ROOT}/${proto}" protobuf::protoc
    COMMENT "Compiling ${proto}"
    VERBATIM)
  list(APPEND generated_sources ${outputs})
endforeach()

add_library(ondrix_speech_synthesis_proto STATIC ${generated_sources})
# Generated code is not ours to warn about.
target_compile_options(ondrix_speech_synthesis_proto PRIVATE -w)
target_include_directories(ondrix_speech_synthesis_proto SYSTEM PUBLIC "${generated_dir}")
target_link_libraries(ondrix_speech_synthesis_proto PUBLIC gRPC::grpc++ protobuf::libprotobuf)
