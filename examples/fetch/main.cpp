// fetch URL: fetches the URL into memory with the client component and prints the status code
// and status line, the content type and the size of the body.
#include <iostream>

#include <sendaro/http/HttpClient.h>
#include <sendaro/http/HttpErrors.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fetch URL\n";
    return 2;
  }
  sendaro::HttpClient client;
  client.Request.UserAgent = "fetch-example/1.0";
  sendaro::MemoryBuffer reply;
  try {
    client.Get(argv[1], &reply);
  } catch (const sendaro::ProtocolReplyError& e) {
    // Raised after the body has been read: the status is known, the body is in `reply`.
    std::cout << "status: " << e.Code() << " (" << e.what() << "), refused\n";
    return 1;
  } catch (const sendaro::Error& e) {
    std::cerr << "fetch: " << e.TypeName() << ": " << e.what() << '\n';
    return 1;
  }
  std::cout << "status: " << client.ResponseCode() << " (" << client.ResponseText() << ")\n"
            << "Content-Type: " << client.Response().ContentType << '\n'
            << reply.Size() << " bytes\n";
  return 0;
}
